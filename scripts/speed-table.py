#!/usr/bin/env python3
"""The README's speed table from a copterBenchmark JSON report: median CPU times of the fast
frame body, the straightforward one and the read-once floor, and their ratios."""
import sys

from benchReport import frames_order, medians as median_runs

medians = {}
for b in median_runs(sys.argv[1], single_runs=True):
    kind = b["run_name"].split("/")[0:2]
    name = "ReadOnce" if kind[0] == "ReadOnce" else kind[1]
    medians[(b["label"], name)] = b["cpu_time"]

print("| Frames | Reference | Fast | Fast / reference | Read once | Read once / reference |")
print("|---|---|---|---|---|---|")
labels = []
for label, _ in medians:
    if label not in labels:
        labels.append(label)
labels.sort(key=frames_order)
for label in labels:
    ref = medians[(label, "reference")]
    fast = medians[(label, "fast")]
    floor = medians[(label, "ReadOnce")]
    print(f"| {label} | {ref / 1000:.2f} ms | {fast / 1000:.3f} ms | {fast / ref:.3f}x "
          f"| {floor / 1000:.3f} ms | {floor / ref:.3f}x |")
