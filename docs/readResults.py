#!/usr/bin/python3
"""Reads the results of copterReplay --results (JSON Lines, one record per frame).

Usage: readResults.py RESULTS.jsonl

For each tracking record with a valid crossing or a pose, prints one line: t (s), the crossing's
x and y (px; "- -" when it is not valid), and with a pose the copter's position x, y and z (m, in
the camera's frame). The crossing is the refined estimator's `crossing` where the record has one,
otherwise the whole-pixel `intersection`. For each calibration record that found blobs: t and the
number of markers. A missing file, or a line that is not a results record, is one line and
status 2.
"""
import json
import signal
import sys


def fail(text):
    print(f"readResults.py: {text}", file=sys.stderr)
    sys.exit(2)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except OSError as e:
        fail(f"cannot read {path}: {e.strerror}")
    except UnicodeDecodeError:
        fail(f"{path} is not UTF-8 text")
    rows = []
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            rows.append(row(json.loads(line)))
        except (ValueError, KeyError, TypeError, IndexError):
            fail(f"{path} line {number}: not a results record")
    return rows


def row(record):
    """The fields worth a column, flattened out of the nested record."""
    if "intersection_valid" not in record:
        # Calibration mode fits no lines: the record has its markers and no crossing.
        return {"t": float(record["t"]), "shown": bool(record["found"]), "x": None, "y": None,
                "position": None, "markers": len(record["markers"])}
    valid = record["intersection_valid"]
    # The refined estimator's crossing in doubles; `intersection` is that rounded, or with the
    # default estimator truncated to whole pixels. When intersection_valid is false, either is a
    # stale or meaningless point.
    crossing = record.get("crossing")
    x, y = (crossing["x"], crossing["y"]) if crossing else record["intersection"]
    pose = record.get("pose")
    position = [float(v) for v in pose["position"]] if pose else None
    return {"t": float(record["t"]), "shown": bool(valid or pose),
            "x": float(x) if valid else None, "y": float(y) if valid else None,
            "position": position, "markers": None}


def text(r):
    if r["markers"] is not None:
        return f"{r['t']:.3f} {r['markers']}"
    crossing = f"{r['x']:.3f} {r['y']:.3f}" if r["x"] is not None else "- -"
    position = "".join(f" {v:.4f}" for v in r["position"]) if r["position"] is not None else ""
    return f"{r['t']:.3f} {crossing}{position}"


# Ended quietly, as other tools are, when the reader stops early (| head).
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
if len(sys.argv) != 2:
    print("usage: readResults.py RESULTS.jsonl", file=sys.stderr)
    sys.exit(2)
rows = read(sys.argv[1])

try:
    import pandas
except ImportError:
    pandas = None

if pandas is not None:
    # One row per frame: the frames worth a line picked out as a table, empty fields None again.
    table = pandas.DataFrame(rows, columns=["t", "shown", "x", "y", "position", "markers"])
    shown = table[table["shown"].astype(bool)].astype(object)
    shown = shown.where(shown.notna(), None).to_dict("records")
else:
    shown = [r for r in rows if r["shown"]]

for r in shown:
    print(text(r))
