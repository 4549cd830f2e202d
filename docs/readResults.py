#!/usr/bin/python3
"""Reads the results of copterReplay --results (JSON Lines, one tracking record per frame).

Usage: readResults.py RESULTS.jsonl
Prints every valid crossing of the red and the blue line, one per line: t (s), x and y (px).
"""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    records = [json.loads(line) for line in f if line.strip()]

try:
    import pandas
except ImportError:
    pandas = None

if pandas is not None:
    # One row per frame, the fields worth a column flattened out of the nested record.
    table = pandas.DataFrame([{"frame": r["frame"], "t": r["t"],
                               "x": r["intersection"][0], "y": r["intersection"][1],
                               "valid": r["intersection_valid"]} for r in records])
    valid = table[table["valid"]]
    crossings = zip(valid["t"], valid["x"], valid["y"])
else:
    # When intersection_valid is false, intersection is a stale or meaningless point.
    crossings = ((r["t"], *r["intersection"]) for r in records if r["intersection_valid"])

for t, x, y in crossings:
    print(f"{t:.3f} {x} {y}")
