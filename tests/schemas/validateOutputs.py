"""Validates real output of the programs against the JSON Schemas in docs/.

Usage: validateOutputs.py COPTER_REPLAY DOCS_DIR
Runs copterReplay in tracking and calibration mode (with a colour profile, a calibration that
creates a new profile under Xvfb, a recording and the synthetic flight with its truth) and checks
every record, every truth record and every profile with Debian's python3-jsonschema.
"""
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


def main():
    replay, docs = sys.argv[1], sys.argv[2]
    record_schema = load(os.path.join(docs, "record.schema.json"))
    profile_schema = load(os.path.join(docs, "colour-profile.schema.json"))
    truth_schema = load(os.path.join(docs, "truth.schema.json"))
    check = jsonschema.Draft202012Validator.check_schema
    check(record_schema)
    check(profile_schema)
    check(truth_schema)
    records_valid = jsonschema.Draft202012Validator(record_schema)
    truth_valid = jsonschema.Draft202012Validator(truth_schema)
    profiles_valid = jsonschema.Draft202012Validator(profile_schema)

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
    print("records and profiles follow their schemas")


if __name__ == "__main__":
    main()
