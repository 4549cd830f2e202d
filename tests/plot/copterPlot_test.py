"""copterPlot and docs/readResults.py on the records of real copterReplay runs.

Usage: copterPlot_test.py COPTER_REPLAY COPTER_PLOT READ_RESULTS VERSION [unittest arguments]
"""
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

REPLAY, PLOT, READ_RESULTS, VERSION = sys.argv[1:5]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def replay(*args):
    result = run(REPLAY, "--synthetic", "--seed", "1", "--no-summary", *args)
    if result.returncode != 0:
        raise RuntimeError(f"copterReplay {' '.join(args)}: {result.stderr}")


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


def percentile(values, q):
    values = sorted(values)
    rank = q * (len(values) - 1)
    below = math.floor(rank)
    above = min(below + 1, len(values) - 1)
    return values[below] + (rank - below) * (values[above] - values[below])


class Run(unittest.TestCase):
    """Real runs: 60 frames of the synthetic flight, tracked by both estimators, a calibration,
    and the exact run with frames 10 to 19 lost (blue not found, no valid crossing)."""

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


class Pictures(Run):
    def assert_shown(self, texts, name, value):
        """The picture shows name and the value in px, rounded to the decimals it shows."""
        shown = re.search(name + r" ([0-9]+\.([0-9]+)) px", texts)
        self.assertIsNotNone(shown, f"no {name} in {texts}")
        self.assertAlmostEqual(float(shown[1]), value, delta=0.5 * 10 ** -len(shown[2]) + 1e-12)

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


class ReadResults(Run):
    def test_prints_the_valid_crossings(self):
        records = read_records(self.gaps)
        expected = [r for r in records if r["intersection_valid"]]
        for name, command in (("with pandas", ["/usr/bin/python3", READ_RESULTS]),
                              ("without pandas", ["/usr/bin/python3", "-c", WITHOUT_PANDAS,
                                                  READ_RESULTS])):
            with self.subTest(name):
                if name == "with pandas":
                    self.assertEqual(run("/usr/bin/python3", "-c", "import pandas").returncode, 0,
                                     "python3-pandas is not installed")
                result = run(*command, self.gaps)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                printed = [line.split() for line in result.stdout.splitlines()]
                self.assertEqual(len(printed), len(expected))
                for (t, x, y), r in zip(printed, expected):
                    self.assertAlmostEqual(float(t), r["t"], delta=0.0005)
                    self.assertEqual([int(x), int(y)], r["intersection"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[5:]])
