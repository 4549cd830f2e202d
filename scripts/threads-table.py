#!/usr/bin/env python3
"""The README's table of the frame body on threads from a copterBenchmark JSON report: median
wall-clock times of FrameBody/threads and FrameBody/refinedThreads on 1, 2 and 4 threads, and
each against one thread."""
import sys

from benchReport import frames_order, medians as median_runs

medians = {}
for b in median_runs(sys.argv[1]):
    parts = b["run_name"].split("/")
    estimator = "refined" if parts[1] == "refinedThreads" else "exact"
    threads = int(next(p for p in parts if p.startswith("threads:")).split(":")[1])
    medians[(estimator, b["label"], threads)] = b["real_time"]

counts = sorted({t for _, _, t in medians})
print("| Estimator | Frames | " + " | ".join(f"{t} thread{'s' if t > 1 else ''}" for t in counts)
      + " | " + " | ".join(f"{t} / 1" for t in counts if t > 1) + " |")
print("|---|---|" + "---|" * (2 * len(counts) - 1))
rows = sorted({(e, l) for e, l, _ in medians},
              key=lambda r: (r[0] != "exact", *frames_order(r[1])))
for estimator, label in rows:
    times = [medians[(estimator, label, t)] for t in counts]
    print(f"| {estimator} | {label} | " + " | ".join(f"{t / 1000:.3f} ms" for t in times) + " | "
          + " | ".join(f"{t / times[0]:.2f}x" for t in times[1:]) + " |")
