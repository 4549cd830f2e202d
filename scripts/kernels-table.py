#!/usr/bin/env python3
"""The README's table of the classifier's vector kernels from a copterBenchmark JSON report:
median CPU times of BM_Classifier with AVX2, AVX-512 and AVX-512 VBMI, for the presets' closed
form and for a colour table (where VBMI's kernel is AVX-512's)."""
import sys

from benchReport import frames_order, medians as median_runs

medians = {}
for b in median_runs(sys.argv[1]):
    args = dict(p.split(":") for p in b["run_name"].split("/")[1:])
    medians[(b["label"], args["table"], args["kernel"])] = b["cpu_time"]

print("| Frames | Bounds | AVX2 | AVX-512 | AVX-512 VBMI | AVX-512 / AVX2 | VBMI / AVX2 |")
print("|---|---|---|---|---|---|---|")
rows = sorted({(label, table) for label, table, _ in medians},
              key=lambda r: (r[1], *frames_order(r[0])))
for label, table in rows:
    avx2 = medians[(label, table, "256")]
    avx512 = medians[(label, table, "512")]
    vbmi = medians[(label, table, "8")]
    bounds = "presets, closed form" if table == "0" else "colour table"
    print(f"| {label} | {bounds} | {avx2 / 1000:.3f} ms | {avx512 / 1000:.3f} ms "
          f"| {vbmi / 1000:.3f} ms | {avx512 / avx2:.2f}x | {vbmi / avx2:.2f}x |")
