"""Validates real output of the programs against the JSON Schemas in docs/.

Usage: validateOutputs.py COPTER_REPLAY DOCS_DIR
Runs copterReplay in tracking and calibration mode (with a colour profile, a calibration that
creates a new profile under Xvfb, a recording, the synthetic flight with its truth, the 3-D flight
with its poses and truth, and the refined estimator through camera files written here) and checks
every record, every truth record, every profile and the LED models with Debian's
python3-jsonschema; records with a part of them broken must fail.
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}): {result.stderr}")
    return result


def records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def camera_file(path, size, focal, distortion, floor_translation=None):
    """A camera file as copterCameraCalibration writes one, in OpenCV's YAML."""
    def matrix(name, rows, cols, values):
        data = ", ".join(repr(float(v)) for v in values)
        return (f"{name}: !!opencv-matrix\n   rows: {rows}\n   cols: {cols}\n   dt: d\n"
                f"   data: [ {data} ]\n")
    width, height = size
    text = (f"%YAML:1.0\n---\nimage_width: {width}\nimage_height: {height}\n"
            + matrix("camera_matrix", 3, 3,
                     [focal, 0, (width - 1) / 2, 0, focal, (height - 1) / 2, 0, 0, 1])
            + matrix("distortion_coefficients", 5, 1, distortion))
    if floor_translation:
        text += (matrix("floor_rotation", 3, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1])
                 + matrix("floor_translation", 3, 1, floor_translation))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def must_fail(validator, document, what):
    if validator.is_valid(document):
        sys.exit(f"the schema accepts {what}")


def check_poses(replay, tmp, docs, records_valid, truth_valid, models_valid):
    """The 3-D flight's records and truth, and the refined estimator through camera files."""
    # The 3-D flight's camera, with a floor 2.2 m below it, and a camera for the 2-D flight.
    flight_camera = os.path.join(tmp, "flight-camera.yaml")
    camera_file(flight_camera, (1280, 720), 1024, [-0.28, 0.09, 0.0005, -0.0004, -0.01],
                [-0.5, -0.3, 2.2])
    small_camera = os.path.join(tmp, "small-camera.yaml")
    camera_file(small_camera, (640, 480), 512, [-0.05, 0.01, 0, 0, 0])
    example_model = os.path.join(docs, "example-model.json")
    truth = os.path.join(tmp, "truth-3d.jsonl")
    runs = {
        # The built-in camera and model; the exact estimator's pose.
        "3d": (["--synthetic", "3d", "--frames", "20", "--seed", "1", "--truth", truth],
               {"pose"}),
        # The example model through a camera file with a floor: a pose over the floor too.
        "3d-refined": (["--synthetic", "3d", "--frames", "20", "--seed", "1", "--estimator",
                        "refined", "--camera-model", flight_camera, "--model", example_model],
                       {"pose", "crossing_undistorted", "floor"}),
        # Undistorted lines without a pose.
        "2d-refined": (["--synthetic", "--frames", "40", "--seed", "1", "--estimator", "refined",
                        "--camera-model", small_camera], {"crossing_undistorted"}),
        # The window of interest, with the refined estimator's fields beside it.
        "roi": (["--synthetic", "--frames", "40", "--seed", "1", "--estimator", "refined",
                 "--roi"], {"roi"}),
    }
    written = {}
    for name, (args, wanted) in runs.items():
        out = os.path.join(tmp, name + ".jsonl")
        run([replay, *args, "--results", out])
        written[name] = records(out)
        for record in written[name]:
            records_valid.validate(record)
            fields = wanted & {"pose", "crossing_undistorted", "roi"}
            if not fields <= record.keys():
                sys.exit(f"{name}: frame {record['frame']} lacks one of {sorted(fields)}")
            if "pose" not in wanted and "pose" in record:
                sys.exit(f"{name}: a pose without a model")
        poses = [r["pose"] for r in written[name] if r.get("pose")]
        if "pose" in wanted and not poses:
            sys.exit(f"{name}: no pose in any frame")
        if ("floor" in wanted) != any("floor" in p for p in poses):
            sys.exit(f"{name}: a floor where there is none, or none where there is one")
    truths = records(truth)
    if [t["frame"] for t in truths] != list(range(20)) or not all("pose" in t for t in truths):
        sys.exit("the 3-D flight's truth should hold frames 0 to 19, each with its pose")
    for record in truths:
        truth_valid.validate(record)
    models_valid.validate(load(example_model))

    # What the schemas are there to catch, on real records.
    record = next(r for r in written["3d-refined"] if r["pose"])
    broken = copy.deepcopy(record)
    del broken["pose"]["rms"]
    must_fail(records_valid, broken, "a pose without rms")
    broken = copy.deepcopy(record)
    broken["pose"]["floor"] = {"position": [0.0, 0.0]}
    must_fail(records_valid, broken, "a floor without yaw, its position of two numbers")
    broken = copy.deepcopy(record)
    broken["crossing_undistorted"] = [1.0, 2.0, 3.0]
    must_fail(records_valid, broken, "an undistorted crossing of three numbers")
    broken = copy.deepcopy(truths[0])
    del broken["pose"]
    must_fail(truth_valid, broken, "a truth record of four and five LEDs without a pose")
    model = load(example_model)
    must_fail(models_valid, {**model, "red": {"leds": [[0.0, 0.0, 0.0]]}}, "a bar of one LED")
    must_fail(models_valid, {"red": model["red"], "blue": model["blue"]}, "a model without version")


def main():
    replay, docs = sys.argv[1], sys.argv[2]
    record_schema = load(os.path.join(docs, "record.schema.json"))
    profile_schema = load(os.path.join(docs, "colour-profile.schema.json"))
    truth_schema = load(os.path.join(docs, "truth.schema.json"))
    model_schema = load(os.path.join(docs, "model.schema.json"))
    check = jsonschema.Draft202012Validator.check_schema
    for schema in (record_schema, profile_schema, truth_schema, model_schema):
        check(schema)
    records_valid = jsonschema.Draft202012Validator(record_schema)
    truth_valid = jsonschema.Draft202012Validator(truth_schema)
    profiles_valid = jsonschema.Draft202012Validator(profile_schema)
    models_valid = jsonschema.Draft202012Validator(model_schema)

    with tempfile.TemporaryDirectory() as tmp:
        profile = os.path.join(tmp, "profile.json")
        with open(profile, "w", encoding="utf-8") as f:
            json.dump({"version": 1,
                       "red": {"hsv_min": [170, 150, 150], "hsv_max": [8, 256, 256]},
                       "note": "kept"}, f)
        frames = os.path.join(tmp, "%03d.png")
        truth = os.path.join(tmp, "truth.jsonl")
        runs = {
            # 40 frames: some with LEDs not visible, some not clean.
            "tracking": ["--frames", "40", "--seed", "1", "--annotated", frames,
                         "--truth", truth],
            "profile": ["--frames", "10", "--colours", profile],
            "refined": ["--frames", "40", "--seed", "1", "--estimator", "refined"],
            "calibration": ["--frames", "10", "--calibration", "--hsv-min", "0,0,100"],
            "recording": ["--input", frames, "--seed", "3"],
        }
        seen = set()
        for name, args in runs.items():
            out = os.path.join(tmp, name + ".jsonl")
            run([replay, *args, "--results", out])
            written = records(out)
            if not written:
                sys.exit(f"{name}: no records")
            for record in written:
                records_valid.validate(record)
                seen.add("intersection_valid" in record)
        if seen != {True, False}:
            sys.exit("both kinds of record should have been checked")
        # One truth record for each frame tracked, in the same order.
        truths = records(truth)
        if [t["frame"] for t in truths] != list(range(40)):
            sys.exit("the truth should hold frames 0 to 39")
        for record in truths:
            truth_valid.validate(record)

        # A calibration with trackbars creates the profile it is given, keeping nothing else.
        created = os.path.join(tmp, "created.json")
        run(["xvfb-run", "-a", replay, "--input", frames, "--frames", "3", "--calibration",
             "--show", "--colours", created, "--colour", "blue"])
        for path in (profile, created, os.path.join(docs, "example-profile.json")):
            profiles_valid.validate(load(path))
        check_poses(replay, tmp, docs, records_valid, truth_valid, models_valid)
    print("records, truth, profiles and models follow their schemas")


if __name__ == "__main__":
    main()
