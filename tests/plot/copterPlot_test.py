"""copterPlot and docs/readResults.py on the records of real copterReplay runs.

Usage: copterPlot_test.py COPTER_REPLAY COPTER_PLOT READ_RESULTS VERSION [unittest arguments]
"""
import json
import math
import os
import re
import resource
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

REPLAY, PLOT, READ_RESULTS, VERSION = sys.argv[1:5]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def run_limited(*args):
    """run() in 1 GiB of address space, ended after a minute: an endless or huge input must be
    refused, not read. One BLAS thread, as each would reserve memory of its own."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    return run(*args, preexec_fn=limit, timeout=60, env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))


def replay(*args, flight="2d", summary=False):
    """copterReplay on the synthetic flight; its summary (on stderr) where asked for."""
    # The seed is for tracking's line fits; calibration refuses it.
    seed = [] if "--calibration" in args else ["--seed", "1"]
    result = run(REPLAY, "--synthetic", flight, *seed,
                 "--summary" if summary else "--no-summary", *args)
    if result.returncode != 0:
        raise RuntimeError(f"copterReplay {' '.join(args)}: {result.stderr}")
    return result.stderr


def read_records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def write_records(path, records):
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(json.dumps(r) + "\n" for r in records)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def svg_texts(path):
    """The SVG's size and every text in it (copterPlot keeps text as text)."""
    root = ElementTree.parse(path).getroot()
    texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
    return (root.get("width"), root.get("height")), texts


def crossing_errors(records, truth):
    """Distance of each valid crossing from the truth of the same frame."""
    true = {t["frame"]: t["crossing"] for t in truth}
    errors = []
    for r in records:
        if r["intersection_valid"]:
            c = r.get("crossing")
            x, y = (c["x"], c["y"]) if c else r["intersection"]
            tx, ty = true[r["frame"]]
            errors.append(math.hypot(x - tx, y - ty))
    return errors


def pose_errors(records, truth):
    """Distance (mm) and angle (deg) of each pose from the true one of the same frame."""
    true = {t["frame"]: t["pose"] for t in truth}
    distances, angles = [], []
    for r in records:
        if r["pose"] is not None:
            pose, right = r["pose"], true[r["frame"]]
            distances.append(1000 * math.dist(pose["position"], right["position"]))
            dot = abs(sum(a * b for a, b in zip(pose["quaternion"], right["quaternion"])))
            angles.append(math.degrees(2 * math.acos(min(dot, 1))))
    return distances, angles


def changed(record, key, text, inner=""):
    """record as a JSON line with key (of the object at the dotted path inner) written as
    text."""
    record = json.loads(json.dumps(record))
    place = record
    for name in inner.split(".") if inner else ():
        place = place[name]
    place[key] = "@"
    return json.dumps(record).replace('"@"', text)


def percentile(values, q):
    values = sorted(values)
    rank = q * (len(values) - 1)
    below = math.floor(rank)
    above = min(below + 1, len(values) - 1)
    return values[below] + (rank - below) * (values[above] - values[below])


class Run(unittest.TestCase):
    """Real runs: 60 frames of the synthetic flight, tracked by both estimators, a calibration,
    the exact run with frames 10 to 19 lost (blue not found, no valid crossing), and 100 frames of
    the 3-D flight, whose records have poses (one of them null)."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = cls.tmp.name
        cls.results, cls.truth = os.path.join(d, "results.jsonl"), os.path.join(d, "truth.jsonl")
        cls.refined = os.path.join(d, "refined.jsonl")
        cls.calibration = os.path.join(d, "calibration.jsonl")
        replay("--frames", "60", "--results", cls.results, "--truth", cls.truth)
        replay("--frames", "60", "--estimator", "refined", "--results", cls.refined)
        replay("--frames", "20", "--calibration", "--hsv-min", "0,0,100",
               "--results", cls.calibration)
        records = read_records(cls.results)
        for r in records[10:20]:
            # A crossing far off that must not count, as it is not valid.
            r["blue"]["found"] = r["blue"]["fitted"] = r["intersection_valid"] = False
            r["intersection"] = [0, 0]
        cls.gaps = os.path.join(d, "gaps.jsonl")
        write_records(cls.gaps, records)
        cls.poses, cls.pose_truth = os.path.join(d, "poses.jsonl"), os.path.join(d, "3d.jsonl")
        cls.summary = replay("--frames", "100", "--results", cls.poses, "--truth", cls.pose_truth,
                             flight="3d", summary=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def plot(self, *args):
        result = run(PLOT, *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return result

    def assert_shown(self, texts, name, value, unit="px"):
        """The picture shows name and the value in unit, rounded to the decimals it shows."""
        shown = re.search(name + r" ([0-9]+\.([0-9]+)) " + unit, texts)
        self.assertIsNotNone(shown, f"no {name} in {unit} in {texts}")
        self.assertAlmostEqual(float(shown[1]), value, delta=0.5 * 10 ** -len(shown[2]) + 1e-12)


class Pictures(Run):

    def test_every_format_at_12_by_9_inches(self):
        png, svg, pdf = self.path("a.png"), self.path("a.svg"), self.path("a.pdf")
        self.plot(self.results, self.truth, "-o", png)
        self.assertEqual(png_size(png), (1200, 900))
        self.plot(self.results, "-o", svg)
        self.assertEqual(svg_texts(svg)[0], ("864pt", "648pt"))
        self.plot(self.results, self.truth, "-o", pdf)
        with open(pdf, "rb") as f:
            content = f.read()
        self.assertTrue(content.startswith(b"%PDF-"))
        self.assertRegex(content, rb"/MediaBox \[ *0 0 864 648 *\]")

    def test_error_quantiles_of_the_valid_frames(self):
        # With truth, from the exact and the refined estimator (its sub-pixel crossing), and with
        # invalid frames whose far-off crossings would change the quantiles if they counted.
        for results, valid in ((self.results, 60), (self.refined, 60), (self.gaps, 50)):
            with self.subTest(results=os.path.basename(results)):
                svg = self.path("quantiles.svg")
                self.plot(results, self.truth, "-o", svg)
                _, texts = svg_texts(svg)
                errors = crossing_errors(read_records(results), read_records(self.truth))
                self.assertEqual(len(errors), valid)
                self.assert_shown(texts, "median", percentile(errors, 0.5))
                self.assert_shown(texts, "95th percentile", percentile(errors, 0.95))
                self.assertIn(f"60 frames, {valid} with a valid crossing", texts)
                self.assertIn(f"crossing valid  {valid}/60", texts)
                self.assertIn("blue found  " + ("50/60" if valid == 50 else "60/60"), texts)
                self.assertEqual("sigma (refined)" in texts, results == self.refined)
                # Records without poses draw no pose panels.
                self.assertNotIn("pose", texts)

    def test_truth_matched_by_frame(self):
        # The second half of the run against the whole truth in reverse order.
        records = read_records(self.results)[30:]
        truth = read_records(self.truth)[::-1]
        half, backwards = self.path("half.jsonl"), self.path("backwards.jsonl")
        write_records(half, records)
        write_records(backwards, truth)
        svg = self.path("half.svg")
        self.plot(half, backwards, "-o", svg)
        _, texts = svg_texts(svg)
        self.assert_shown(texts, "median", percentile(crossing_errors(records, truth), 0.5))
        self.assertIn("30 frames, 30 with a valid crossing", texts)

    def test_without_truth_and_in_calibration(self):
        svg = self.path("plain.svg")
        self.plot(self.results, "-o", svg, "--size", "640x480")
        _, texts = svg_texts(svg)
        self.assertIn("no truth given", texts)
        self.assertIn("frame 640x480", texts)
        self.assertNotIn("median", texts)
        self.plot(self.calibration, "-o", svg)
        _, texts = svg_texts(svg)
        self.assertIn("20 frames in calibration mode", texts)
        self.assertIn("found  20/20", texts)
        self.assertIn("extent of the data", texts)

    def test_one_frame(self):
        one = self.path("one.jsonl")
        write_records(one, read_records(self.results)[:1])
        self.plot(one, self.truth, "-o", self.path("one.png"))
        self.assertEqual(png_size(self.path("one.png")), (1200, 900))


# The built-in camera of the 3-D flight, with the floor 2 m below it, turned by 30 degrees.
FLOOR_CAMERA = """%YAML:1.0
---
image_width: 1280
image_height: 720
camera_matrix: !!opencv-matrix
   rows: 3
   cols: 3
   dt: d
   data: [ 1024., 0., 647.18, 0., 1024., 355.9, 0., 0., 1. ]
distortion_coefficients: !!opencv-matrix
   rows: 5
   cols: 1
   dt: d
   data: [ -0.28, 0.09, 0.0005, -0.0004, -0.01 ]
floor_rotation: !!opencv-matrix
   rows: 3
   cols: 3
   dt: d
   data: [ 0.8660254037844387, -0.5, 0., 0.5, 0.8660254037844387, 0., 0., 0., 1. ]
floor_translation: !!opencv-matrix
   rows: 3
   cols: 1
   dt: d
   data: [ -0.5, -0.3, 2.0 ]
"""

# copterReplay's summary of the pose against the truth.
POSE_SUMMARY = (r"pose error: position median ([0-9.]+) mm, 95th percentile ([0-9.]+) mm; "
                r"rotation median ([0-9.]+) deg, 95th percentile ([0-9.]+) deg")


class Poses(Run):
    def test_pose_errors_over_the_frames_with_a_pose(self):
        # The run as it is, with frames 40 to 59 lost as well, and with sigmas too large to be
        # known (null) in a few frames.
        records = read_records(self.poses)
        lost = [dict(r, pose=None) if 40 <= r["frame"] < 60 else r for r in records]
        unknown = json.loads(json.dumps(records))
        for r in unknown[20:23]:
            r["pose"].update(position_sigma=[None] * 3, rotation_sigma=None, ambiguity=None)
        write_records(self.path("lost.jsonl"), lost)
        write_records(self.path("unknown.jsonl"), unknown)
        truth = read_records(self.pose_truth)
        valid = sum(r["intersection_valid"] for r in records)
        for path, run in ((self.poses, records), (self.path("lost.jsonl"), lost),
                          (self.path("unknown.jsonl"), unknown)):
            with self.subTest(results=os.path.basename(path)):
                svg = self.path("pose.svg")
                self.plot(path, self.pose_truth, "-o", svg)
                self.assertEqual(svg_texts(svg)[0], ("864pt", "1440pt"))
                _, texts = svg_texts(svg)
                distances, angles = pose_errors(run, truth)
                for errors, unit in ((distances, "mm"), (angles, "deg")):
                    self.assert_shown(texts, "median", percentile(errors, 0.5), unit)
                    self.assert_shown(texts, "95th percentile", percentile(errors, 0.95), unit)
                posed, lacking = len(distances), 100 - len(distances)
                self.assertIn(f"100 frames, {valid} with a valid crossing, {posed} with a pose",
                              texts)
                self.assertIn(f"pose  {posed}/100", texts)
                self.assertIn(f"no pose ({lacking} frame{'s' if lacking != 1 else ''})", texts)
        # The frame without a pose is copterReplay's own, and the errors are its summary's.
        self.assertIn(None, [r["pose"] for r in records])
        summary = re.search(POSE_SUMMARY, self.summary)
        self.assertIsNotNone(summary, self.summary)
        distances, angles = pose_errors(records, truth)
        computed = [percentile(errors, q) for errors in (distances, angles) for q in (0.5, 0.95)]
        for value, printed in zip(computed, summary.groups()):
            self.assertAlmostEqual(value, float(printed), delta=0.0005 + 1e-12)

    def test_every_panel_in_a_png(self):
        png = self.path("pose.png")
        self.plot(self.poses, self.pose_truth, "-o", png)
        self.assertEqual(png_size(png), (1200, 2000))

    def test_without_a_true_pose(self):
        # No truth, and the 2-D flight's truth, which has the crossing but no pose.
        flat = self.path("flat.jsonl")
        replay("--frames", "100", "--truth", flat)
        for truth, note in (([], "no truth given"), ([flat], "the truth has no pose")):
            with self.subTest(note):
                svg = self.path("untrue.svg")
                self.plot(self.poses, *truth, "-o", svg)
                _, texts = svg_texts(svg)
                for panel in ("Position in the camera frame", "Track from above (camera x and y)",
                              "Yaw about the camera's z axis"):
                    self.assertIn(panel, texts)
                self.assertEqual(texts.count(f"(frames with a pose; {note})"), 2)
                self.assertIsNone(re.search(r"(median|percentile) [0-9.]+ (mm|deg)", texts))
                self.assertEqual("median" in texts, bool(truth))

    def test_over_the_floor(self):
        camera, results = self.path("floor.yaml"), self.path("floor.jsonl")
        with open(camera, "w", encoding="utf-8") as f:
            f.write(FLOOR_CAMERA)
        replay("--frames", "30", "--camera-model", camera, "--results", results, flight="3d")
        self.assertTrue(all("floor" in r["pose"] for r in read_records(results) if r["pose"]))
        svg = self.path("floor.svg")
        self.plot(results, self.pose_truth, "-o", svg)
        _, texts = svg_texts(svg)
        self.assertIn("Track over the floor (the floor board's x and y)", texts)
        self.assertIn("Yaw about the camera's z axis, and over the floor", texts)


class Refusals(Run):
    def test_bad_input_and_usage_in_one_line(self):
        records = read_records(self.results)[:5]
        lines = [json.dumps(r) for r in records]
        calibration_line = json.dumps(read_records(self.calibration)[0])
        no_intersection = dict(records[1])
        del no_intersection["intersection"]
        not_bool = json.loads(lines[1])
        not_bool["red"]["found"] = 1
        files = {
            "short.jsonl": lines,
            "notjson.jsonl": lines[:2] + ["{\"frame\": 2,"] + lines[3:],
            "empty.jsonl": [],
            "blank.jsonl": ["", "  "],
            "norecord.jsonl": ["{\"frame\": 0}"],
            "nointersection.jsonl": lines[:1] + [json.dumps(no_intersection)],
            "notbool.jsonl": lines[:1] + [json.dumps(not_bool)],
            "twice.jsonl": lines + lines[:1],
            "mixed.jsonl": lines[:2] + [calibration_line],
            "fewtruth.jsonl": [json.dumps(t) for t in read_records(self.truth)[2:]],
        }
        for name, content in files.items():
            with open(self.path(name), "w", encoding="utf-8") as f:
                f.writelines(line + "\n" for line in content)
        os.makedirs(self.path("directory"), exist_ok=True)
        p = self.path
        short, out = p("short.jsonl"), p("out.png")
        cases = [
            # (arguments, status, in the line)
            ([p("missing.jsonl"), "-o", out], 2, "cannot read"),
            ([p("directory"), "-o", out], 2, "Is a directory"),
            ([p("notjson.jsonl"), "-o", out], 2, "notjson.jsonl:3: not JSON"),
            ([p("empty.jsonl"), "-o", out], 2, "empty.jsonl: no records"),
            ([p("blank.jsonl"), "-o", out], 2, "blank.jsonl: no records"),
            ([p("norecord.jsonl"), "-o", out], 2, ":1: not a tracking or calibration record"),
            ([p("nointersection.jsonl"), "-o", out], 2, ":2: not a tracking record"),
            ([p("notbool.jsonl"), "-o", out], 2, "\"found\""),
            ([p("twice.jsonl"), "-o", out], 2, ":6: frame 0 appears twice"),
            ([p("mixed.jsonl"), "-o", out], 2, ":3: a calibration record among tracking"),
            ([short, p("fewtruth.jsonl"), "-o", out], 2, "no truth for 2 of the 5 frames"),
            ([short, short, "-o", out], 2, "short.jsonl:1: not a truth record"),
            ([short, p("empty.jsonl"), "-o", out], 2, "empty.jsonl: no records"),
            ([self.calibration, self.truth, "-o", out], 2, "calibration records"),
            ([short], 2, "-o/--output"),
            ([short, "-o", p("out")], 2, "not a picture format"),
            ([short, "-o", p("out.txt")], 2, "not a picture format"),
            ([short, "-o", out, "--size", "640"], 2, "640 is not WxH"),
            ([short, self.truth, short, "-o", out], 2, "unrecognized arguments"),
            ([short, "-o", p("nowhere/out.png")], 1, "cannot write"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[1:] if args[0] == short else args):
                result = run(PLOT, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"\AcopterPlot: [^\n]+\n\Z")
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_hostile_input_in_one_line(self):
        # copterPlot reads a line up to one byte past 1 MiB and nests JSON up to 32 levels.
        mib = 1 << 20
        first = read_records(self.results)[0]
        refined = read_records(self.refined)[0]
        marker = read_records(self.calibration)[0]

        line = json.dumps(first)
        later = dict(first, frame=1, t=first["t"] + 1)
        files = {
            "nan.jsonl": [changed(first, "t", "NaN")],
            "infinity.jsonl": [line, changed(later, "intersection", "[-Infinity, 0]")],
            "huge.jsonl": [changed(first, "t", "1e400")],
            "digits.jsonl": [changed(first, "frame", "1" + "0" * 5000)],
            "fraction.jsonl": [changed(first, "frame", "2.0")],
            "negative.jsonl": [changed(first, "frame", "-1")],
            "far.jsonl": [changed(first, "intersection", "[3000000000, 0]")],
            "farx.jsonl": [changed(refined, "x", "1e300", inner="crossing")],
            "sigma.jsonl": [changed(refined, "sigma", "-1", inner="crossing")],
            "marker.jsonl": [changed(marker, "markers", "[[1.5, 2]]")],
            "backwards.jsonl": [json.dumps(later), changed(first, "frame", "2")],
            "deep32.jsonl": ["[" * 32 + "]" * 32],
            "deep33.jsonl": ["[" * 33 + "]" * 33],
            "deep.jsonl": [line, "[" * 100000 + "]" * 100000],
            "long.jsonl": [line, "\"" + "x" * (20 * mib) + "\""],
            "blanklong.jsonl": [" " * (mib + 1)],
            "truthnan.jsonl": [changed(read_records(self.truth)[0], "crossing", "[NaN, 0]")],
        }
        for name, content in files.items():
            with open(self.path(name), "w", encoding="utf-8") as f:
                f.writelines(line + "\n" for line in content)
        # In UTF-16 the escaped quote's bytes read as a backslash, a NUL and a closing quote.
        with open(self.path("utf16.jsonl"), "wb") as f:
            f.write(('["\\"", ' + "[" * 100000 + "]" * 100001).encode("utf-16-le"))
        p, out = self.path, self.path("hostile.png")
        cases = [
            # (arguments, the line after "copterPlot: ")
            ([p("nan.jsonl")], f"{p('nan.jsonl')}:1: NaN is not a JSON number"),
            ([p("infinity.jsonl")], f"{p('infinity.jsonl')}:2: -Infinity is not a JSON number"),
            ([p("huge.jsonl")], f"{p('huge.jsonl')}:1: 1e400 is beyond the range of a double"),
            ([p("digits.jsonl")],
             f"{p('digits.jsonl')}:1: 10000000000000000000... has more than 18 digits"),
            ([p("fraction.jsonl")],
             f"{p('fraction.jsonl')}:1: not a tracking record (\"frame\" is 2.0, not an integer)"),
            ([p("negative.jsonl")], f"{p('negative.jsonl')}:1: not a tracking record "
                                    "(\"frame\" is -1, not in [0, 2147483647])"),
            ([p("far.jsonl")], f"{p('far.jsonl')}:1: not a tracking record (\"intersection\" is "
                               "3000000000, not in [-2147483648, 2147483648])"),
            ([p("farx.jsonl")], f"{p('farx.jsonl')}:1: not a tracking record "
                                "(\"x\" is 1e+300, not in [-2147483648, 2147483648])"),
            ([p("sigma.jsonl")], f"{p('sigma.jsonl')}:1: not a tracking record "
                                 "(\"sigma\" is -1, not in [0, 2147483648])"),
            ([p("marker.jsonl")], f"{p('marker.jsonl')}:1: not a calibration record "
                                  "(\"markers\" is 1.5, not an integer)"),
            ([p("backwards.jsonl")], f"{p('backwards.jsonl')}:2: t is {first['t']:g}, not after "
                                     f"the frame before ({first['t'] + 1:g})"),
            # 32 levels are read, and refused only as no record.
            ([p("deep32.jsonl")], f"{p('deep32.jsonl')}:1: not a tracking or calibration record"),
            ([p("deep33.jsonl")], f"{p('deep33.jsonl')}:1: nested deeper than 32 levels"),
            ([p("deep.jsonl")], f"{p('deep.jsonl')}:2: nested deeper than 32 levels"),
            ([p("utf16.jsonl")], f"{p('utf16.jsonl')}:1: not JSON"),
            ([p("long.jsonl")], f"{p('long.jsonl')}:2: longer than 1 MiB"),
            ([p("blanklong.jsonl")], f"{p('blanklong.jsonl')}:1: longer than 1 MiB"),
            (["/dev/zero"], "/dev/zero:1: longer than 1 MiB"),
            ([self.results, "/dev/zero"], "/dev/zero:1: longer than 1 MiB"),
            ([self.results, p("truthnan.jsonl")],
             f"{p('truthnan.jsonl')}:1: NaN is not a JSON number"),
            ([self.results, "--size", "1000000000x480"], "argument --size: 1000000000x480 is not "
                                                         "WxH, e.g. 640x480 (see --help)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run_limited(PLOT, *args, "-o", out)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertEqual(result.stderr, f"copterPlot: {message}\n")
                self.assertFalse(os.path.exists(out))

    def test_bad_pose_fields_in_one_line(self):
        records = read_records(self.poses)
        first = next(r for r in records if r["pose"] is not None)
        floor = json.loads(json.dumps(first))
        floor["pose"]["floor"] = {"position": [0.1, 0.2, -0.3], "yaw": 10}
        no_sigma = json.loads(json.dumps(first))
        del no_sigma["pose"]["rotation_sigma"]
        true = read_records(self.pose_truth)
        flat_truth = {k: v for k, v in true[1].items() if k != "pose"}
        second = dict(first, frame=1, t=first["t"] + 1)
        files = {
            "posenumber.jsonl": [changed(first, "pose", "5")],
            "short.jsonl": [changed(first, "position", "[0.1, 0.2]", "pose")],
            "text.jsonl": [changed(first, "position", "[0.1, \"0\", 1]", "pose")],
            "far.jsonl": [changed(first, "position", "[0, 0, 1e7]", "pose")],
            "quaternion.jsonl": [changed(first, "quaternion", "[1, 1, 0, 0]", "pose")],
            "huge.jsonl": [changed(first, "quaternion", "[1e300, 1e300, 0, 0]", "pose")],
            "yaw.jsonl": [changed(first, "yaw_pitch_roll", "[181, 0, 0]", "pose")],
            "pitch.jsonl": [changed(first, "yaw_pitch_roll", "[0, 91, 0]", "pose")],
            "sigma.jsonl": [changed(first, "position_sigma", "[0, -1, 0]", "pose")],
            "nosigma.jsonl": [json.dumps(no_sigma)],
            "rms.jsonl": [changed(first, "rms", "\"small\"", "pose")],
            "leds.jsonl": [changed(first, "leds", "3", "pose")],
            "ledsfloat.jsonl": [changed(first, "leds", "9.0", "pose")],
            "ambiguity.jsonl": [changed(first, "ambiguity", "-1", "pose")],
            "floor.jsonl": [changed(first, "floor", "null", "pose")],
            "flooryaw.jsonl": [changed(floor, "yaw", "200", "pose.floor")],
            "floorfar.jsonl": [changed(floor, "position", "[-2e6, 0, 0]", "pose.floor")],
            "mixed.jsonl": [json.dumps(first), json.dumps(
                {k: v for k, v in second.items() if k != "pose"})],
            "pair.jsonl": [json.dumps(first), json.dumps(second)],
            "truthq.jsonl": [changed(true[0], "quaternion", "[0, 0, 0, 0]", "pose")],
            "truthmixed.jsonl": [json.dumps(true[0]), json.dumps(flat_truth)],
        }
        for name, content in files.items():
            with open(self.path(name), "w", encoding="utf-8") as f:
                f.writelines(line + "\n" for line in content)
        p, out = self.path, self.path("pose.png")
        cases = [
            # (arguments, the line after "copterPlot: <first argument>:")
            ([p("posenumber.jsonl")], "\"pose\" missing or wrong"),
            ([p("short.jsonl")], "\"pose.position\" holds 2 values, not 3"),
            ([p("text.jsonl")], "\"pose.position\" missing or wrong"),
            ([p("far.jsonl")], "\"pose.position\" is 1e+07, not in [-1e+06, 1e+06]"),
            ([p("quaternion.jsonl")], "\"pose.quaternion\" has length 1.41421, not 1"),
            ([p("huge.jsonl")], "\"pose.quaternion\" has length 1.41421e+300, not 1"),
            ([p("yaw.jsonl")], "\"pose.yaw_pitch_roll\" is 181, not in [-180, 180]"),
            ([p("pitch.jsonl")], "\"pose.yaw_pitch_roll\" is 91, not in [-90, 90]"),
            ([p("sigma.jsonl")], "\"pose.position_sigma\" is -1, not in [0, 1e+06]"),
            ([p("nosigma.jsonl")], "\"pose.rotation_sigma\" missing or wrong"),
            ([p("rms.jsonl")], "\"pose.rms\" missing or wrong"),
            ([p("leds.jsonl")], "\"pose.leds\" is 3, not in [4, 2147483647]"),
            ([p("ledsfloat.jsonl")], "\"pose.leds\" is 9.0, not an integer"),
            ([p("ambiguity.jsonl")], "\"pose.ambiguity\" is -1, not in [0, inf]"),
            ([p("floor.jsonl")], "\"pose.floor\" missing or wrong"),
            ([p("flooryaw.jsonl")], "\"pose.floor.yaw\" is 200, not in [-180, 180]"),
            ([p("floorfar.jsonl")],
             "\"pose.floor.position\" is -2e+06, not in [-1e+06, 1e+06]"),
        ]
        cases = [(args, f"{args[0]}:1: not a tracking record ({fault})") for args, fault in cases]
        cases += [
            ([p("mixed.jsonl")],
             f"{p('mixed.jsonl')}:2: a record without \"pose\" among records with one"),
            ([p("pair.jsonl"), p("truthq.jsonl")], f"{p('truthq.jsonl')}:1: not a truth record "
                                                   "(\"pose.quaternion\" has length 0, not 1)"),
            ([p("pair.jsonl"), p("truthmixed.jsonl")], f"{p('truthmixed.jsonl')}:2: a truth "
                                                       "record without \"pose\" among truth "
                                                       "records with one"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(PLOT, *args, "-o", out)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertEqual(result.stderr, f"copterPlot: {message}\n")
                self.assertFalse(os.path.exists(out))
        # The same records as they were are read.
        self.plot(p("pair.jsonl"), self.pose_truth, "-o", out)
        self.assertEqual(png_size(out), (1200, 2000))

    def test_the_largest_line_and_quoted_brackets_are_read(self):
        # A record padded to exactly 1 MiB, with a string of brackets that are not nesting.
        record = dict(read_records(self.results)[0], note="[{" * 1000)
        line = json.dumps(record)
        padded = self.path("padded.jsonl")
        with open(padded, "w", encoding="utf-8") as f:
            f.write(line + " " * ((1 << 20) - len(line)) + "\n")
        self.plot(padded, "-o", self.path("padded.png"))
        self.assertEqual(png_size(self.path("padded.png")), (1200, 900))

    def test_output_that_cannot_be_written(self):
        short = self.path("short5.jsonl")
        write_records(short, read_records(self.results)[:5])
        full, directory = self.path("full.png"), self.path("taken.png")
        os.symlink("/dev/full", full)
        os.mkdir(directory)
        for out, message in ((full, "No space left on device"), (directory, "Is a directory")):
            with self.subTest(out=out):
                result = run(PLOT, short, "-o", out)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"copterPlot: cannot write {out}: {message}\n")

    def test_an_earlier_picture_is_replaced_only_whole(self):
        short = self.path("short6.jsonl")
        write_records(short, read_records(self.results)[:5])
        # Through a link: the target is replaced, the link stays, the earlier mode is kept.
        target, link = self.path("target.png"), self.path("link.png")
        with open(target, "wb") as f:
            f.write(b"earlier")
        os.chmod(target, 0o640)
        os.symlink(target, link)
        self.plot(short, "-o", link)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(png_size(target), (1200, 900))
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)

        # On a full disk the earlier picture stays as it was, and no temporary is left.
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = run("mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
        try:
            out = os.path.join(disk, "plot.png")
            with open(out, "wb") as f:
                f.write(b"earlier")
            filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
            try:
                while True:
                    os.write(filler, b"\0" * 4096)
            except OSError:
                pass
            finally:
                os.close(filler)
            result = run(PLOT, short, "-o", out)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr,
                             f"copterPlot: cannot write {out}: No space left on device\n")
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"earlier")
            self.assertEqual(sorted(os.listdir(disk)), ["filler", "plot.png"])
        finally:
            run("umount", disk)

    def test_without_matplotlib(self):
        # A matplotlib that cannot be imported, found first on the path.
        package = self.path("nomatplotlib/matplotlib")
        os.makedirs(package)
        with open(os.path.join(package, "__init__.py"), "w", encoding="utf-8") as f:
            f.write("raise ImportError('No module named matplotlib')\n")
        result = run(PLOT, self.results, "-o", self.path("x.png"),
                     env=dict(os.environ, PYTHONPATH=os.path.dirname(package)))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "copterPlot: matplotlib is missing: install python3-matplotlib\n")


class Version(unittest.TestCase):
    def test_version_and_help(self):
        result = run(PLOT, "--version")
        self.assertEqual((result.returncode, result.stdout), (0, f"copterPlot {VERSION}\n"))
        result = run(PLOT, "--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("RESULTS [TRUTH]", result.stdout)


# The example run as it is, which takes pandas (python3-pandas), and with pandas made unimportable.
WITHOUT_PANDAS = ("import runpy, sys; sys.modules['pandas'] = None; sys.argv = sys.argv[1:]; "
                  "runpy.run_path(sys.argv[0], run_name='__main__')")
READERS = (("with pandas", ["/usr/bin/python3", READ_RESULTS]),
           ("without pandas", ["/usr/bin/python3", "-c", WITHOUT_PANDAS, READ_RESULTS]))


class ReadResults(Run):
    def read_each_way(self, path):
        """What readResults.py prints for path, split into fields: the same with and without
        pandas."""
        self.assertEqual(run("/usr/bin/python3", "-c", "import pandas").returncode, 0,
                         "python3-pandas is not installed")
        printed = []
        for name, command in READERS:
            result = run(*command, path)
            self.assertEqual((result.returncode, result.stderr), (0, ""), name)
            printed.append([line.split() for line in result.stdout.splitlines()])
        self.assertEqual(printed[0], printed[1])
        return printed[0]

    def assert_near(self, printed, values, delta):
        self.assertEqual(len(printed), len(values))
        for text, value in zip(printed, values):
            self.assertAlmostEqual(float(text), value, delta=delta)

    def test_valid_crossings_of_each_estimator(self):
        """The exact run with its lost frames gives its whole-pixel intersections; the refined
        run its crossings in doubles, not the rounded intersection."""
        for name, path, exact in (("exact", self.gaps, True), ("refined", self.refined, False)):
            with self.subTest(name):
                expected = [r for r in read_records(path) if r["intersection_valid"]]
                printed = self.read_each_way(path)
                self.assertEqual(len(printed), len(expected))
                for fields, r in zip(printed, expected):
                    x, y = r["intersection"] if exact else (r["crossing"]["x"], r["crossing"]["y"])
                    self.assert_near(fields, [r["t"], x, y], 0.0005)
                if not exact:
                    rounding = max(abs(float(f[1]) - r["intersection"][0])
                                   for f, r in zip(printed, expected))
                    self.assertGreater(rounding, 0.01)

    def test_poses_with_their_crossings(self):
        """The 3-D flight: each valid crossing with the position of its pose, where it has one; a
        pose without a valid crossing is printed without it, a frame with neither not at all."""
        records = read_records(self.poses)
        self.assertIsNotNone(records[5]["pose"])
        records[5]["intersection_valid"] = records[6]["intersection_valid"] = False
        records[6]["pose"] = None
        path = self.path("pose-without-crossing.jsonl")
        write_records(path, records)
        expected = [r for r in records if r["intersection_valid"] or r["pose"] is not None]
        self.assertEqual(len(expected), len(records) - 1)
        printed = self.read_each_way(path)
        self.assertEqual(len(printed), len(expected))
        for fields, r in zip(printed, expected):
            with self.subTest(frame=r["frame"]):
                self.assertAlmostEqual(float(fields[0]), r["t"], delta=0.0005)
                if r["intersection_valid"]:
                    self.assert_near(fields[1:3], r["intersection"], 0.0005)
                else:
                    self.assertEqual(fields[1:3], ["-", "-"])
                position = r["pose"]["position"] if r["pose"] is not None else []
                self.assert_near(fields[3:], position, 0.00005)

    def test_calibration_records_give_their_markers(self):
        records = read_records(self.calibration)
        expected = [r for r in records if r["found"]]
        self.assertTrue(expected)
        printed = self.read_each_way(self.calibration)
        self.assertEqual(len(printed), len(expected))
        for fields, r in zip(printed, expected):
            self.assertAlmostEqual(float(fields[0]), r["t"], delta=0.0005)
            self.assertEqual(fields[1:], [str(len(r["markers"]))])

    def test_usage_and_faults_in_one_line(self):
        not_json = self.path("not-json.jsonl")
        with open(not_json, "w", encoding="utf-8") as f:
            f.write(json.dumps(read_records(self.gaps)[0]) + "\n{\"frame\": 1,\n")
        cases = (("no file named", [], "usage: readResults.py RESULTS.jsonl"),
                 ("two files", [self.gaps, self.gaps], "usage: readResults.py RESULTS.jsonl"),
                 ("a missing file", [self.path("missing.jsonl")], "missing.jsonl"),
                 ("a directory", [self.dir], "cannot read"),
                 ("a broken line", [not_json], "line 2"))
        for name, args, said in cases:
            with self.subTest(name):
                result = run("/usr/bin/python3", READ_RESULTS, *args)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(said, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[5:]])
