#!/usr/bin/env python3
"""Whole runs of recordings timed end to end, as marginal CPU per frame.

Recordings of the synthetic flight and of the busy scenes (build/bench/copterBenchFrames) are made
with ffmpeg, raw and H.264, at 640x480 to 3840x2160. Each is run through copterReplay (the real
program, headless), copterReferenceRun (the straightforward composition on every frame) and
copterDecodeOnly (the reading alone), each pinned with taskset to 1, 2 or 4 cores. A command's cost
per frame is its user+sys CPU over a long run less that over a one-frame run, divided by the frames
between them, so start-up, the first frame and the exit drop out; the commands take turns, pair
after pair, and the median pair is quoted. The wall time of four cores against one is copterReplay's
frame loop alone, as its summary times it: the start-up's wall varies by tens of milliseconds from
run to run, as much as a long run's frames take on four cores. Writes a markdown report (stdout,
and --out).

  scripts/end-to-end.py --build build --cores 1,4 --out whole-runs.md
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

# Width, height and the frames of a long run: fewer for the larger pictures, so that every long
# run lasts long enough to dwarf start-up noise and the whole pass stays within minutes; enough at
# 4K that the first frames, while the buffers reading ahead are first filled, do not dominate.
SIZES = [(640, 480, 600), (1280, 720, 300), (1920, 1080, 300), (3840, 2160, 90)]
SCENES = ["flight", "busy"]
CODECS = {
    "raw": (".nut", ["-c:v", "rawvideo"]),
    "H.264": (".mp4", ["-c:v", "libx264", "-preset", "medium", "-crf", "18",
                       "-pix_fmt", "yuv420p"]),
}


@dataclass
class Input:
    scene: str
    width: int
    height: int
    codec: str
    frames: int
    path: str

    def label(self):
        return f"{self.scene} {self.width}x{self.height} {self.codec}"


@dataclass
class Sample:
    cpu: float
    wall: float


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build tree (default: build)")
    parser.add_argument("--work", help="where the recordings are kept (default: BUILD/end-to-end)")
    parser.add_argument("--cores", default="1",
                        help="core counts for the table, such as 1,2,4 (default: 1)")
    parser.add_argument("--cpus", help="the processors to pin to, such as 8,9,10,11; a run on "
                        "N cores takes the first N (default: the last four this process may use)")
    parser.add_argument("--pairs", type=int, default=5, help="long and one-frame runs of each "
                        "command, in turn (default: 5)")
    parser.add_argument("--sizes", help="only these sizes, such as 640x480,1920x1080")
    parser.add_argument("--frames", type=int, help="frames of every long run, at least 2 "
                        "(default: 240 at 640x480 down to 30 at 3840x2160)")
    parser.add_argument("--out", help="also write the report to this file")
    return parser.parse_args()


def tool(build, name):
    for sub in ("bench", "apps/replay"):
        path = os.path.join(build, sub, name)
        if os.access(path, os.X_OK):
            return path
    sys.exit(f"end-to-end.py: {name} is not built in {build} (cmake --build {build} "
             f"--target copterReplay copterReferenceRun copterDecodeOnly copterBenchFrames)")


def make_inputs(build, work, sizes):
    """The recordings, made once and kept: a file already there is reused."""
    os.makedirs(work, exist_ok=True)
    frames_tool = tool(build, "copterBenchFrames")
    inputs = []
    for width, height, frames in sizes:
        for scene in SCENES:
            for codec, (ext, args) in CODECS.items():
                name = f"{scene}-{width}x{height}-{frames}-{codec.replace('.', '').lower()}{ext}"
                path = os.path.join(work, name)
                if not os.path.exists(path):
                    encode(frames_tool, scene, width, height, frames, args, path)
                inputs.append(Input(scene, width, height, codec, frames, path))
    return inputs


def encode(frames_tool, scene, width, height, frames, args, path):
    partial = path + ".part" + os.path.splitext(path)[1]
    render = subprocess.Popen([frames_tool, scene, f"{width}x{height}", str(frames)],
                              stdout=subprocess.PIPE)
    ffmpeg = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                             "bgr24", "-s", f"{width}x{height}", "-r", "30", "-i", "-"] + args +
                            [partial], stdin=render.stdout)
    render.stdout.close()
    if render.wait() != 0 or ffmpeg.returncode != 0:
        sys.exit(f"end-to-end.py: could not make {path}")
    os.replace(partial, path)


def run(command, cpus, errors=None):
    """One run pinned to `cpus`: the child's user+sys CPU and the wall time, in seconds; what it
    wrote to its standard error into the list `errors`, when given."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(["taskset", "-c", cpus] + command, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            err.seek(0)
            sys.exit(f"end-to-end.py: {' '.join(command)} exited {child.returncode}:\n" +
                     err.read().decode(errors="replace"))
        if errors is not None:
            err.seek(0)
            errors.append(err.read().decode(errors="replace"))
    return Sample(usage.ru_utime + usage.ru_stime, wall)


def loop_seconds(command, cpus):
    """The frame loop's own time of one copterReplay run, from its summary's frames and frames per
    second: the run less its start-up, which varies by tens of milliseconds from run to run."""
    errors = []
    run(command, cpus, errors)
    found = re.search(r"(\d+) frames, ([\d.]+) frames per second", errors[0])
    if not found:
        sys.exit(f"end-to-end.py: {' '.join(command)} printed no frames per second")
    return int(found.group(1)) / float(found.group(2))


def cache_by_reading(path):
    """The recording dropped from the page cache and read through once, as a copy or a fresh
    recording is cached. How a file came into the cache changes what mapping it costs: pages that
    faults on a mapping brought in are cached one by one, and mapping them again costs a fault per
    few pages, several times the CPU of a raw frame read in place from pages a read brought in."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        buffer = bytearray(1 << 20)
        with os.fdopen(os.dup(fd), "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass
    finally:
        os.close(fd)


def marginal(commands, frames, cpus, pairs, path):
    """Per command (name: function of a frame count giving the command line), the median over
    pairs of (long run - one-frame run) / (frames - 1), CPU and wall, in milliseconds, with
    `path`, the recording they read, cached by reading first. `cpus`: the processors for every
    command, or by name."""
    cache_by_reading(path)
    pinned = cpus if isinstance(cpus, dict) else {name: cpus for name in commands}
    for name, command in commands.items():
        run(command(1), pinned[name])  # not counted: libraries and the file into the page cache
    samples = {name: [] for name in commands}
    for _ in range(pairs):
        for name, command in commands.items():
            long_run = run(command(frames), pinned[name])
            short_run = run(command(1), pinned[name])
            samples[name].append(Sample(
                1000 * (long_run.cpu - short_run.cpu) / (frames - 1),
                1000 * (long_run.wall - short_run.wall) / (frames - 1)))
    return {name: Sample(statistics.median(s.cpu for s in got),
                         statistics.median(s.wall for s in got))
            for name, got in samples.items()}


class Commands:
    def __init__(self, build, work):
        self.replay = tool(build, "copterReplay")
        self.reference = tool(build, "copterReferenceRun")
        self.decode = tool(build, "copterDecodeOnly")
        self.work = work
        help_text = subprocess.run([self.replay, "--help"], capture_output=True, text=True).stdout
        self.has_threads = "--threads" in help_text

    def replay_run(self, path, cores, extra=(), summary=False):
        """copterReplay headless on `path`; with `summary`, printing the summary, whose frames per
        second time its frame loop."""
        threads = ["--threads", str(cores)] if self.has_threads else []
        quiet = [] if summary else ["--no-summary"]
        return lambda n: ([self.replay, "--input", path, "--no-show"] + quiet +
                          ["--frames", str(n)] + threads + list(extra))

    def for_input(self, path, cores):
        return {
            "replay": self.replay_run(path, cores),
            "reference": lambda n: [self.reference, path, str(n)],
            "decode": lambda n: [self.decode, path, str(n)],
        }


def ratio(a, b):
    return f"{a / b:.3f}x" if b > 0 else "–"


def main_table(commands, inputs, core_counts, cpu_list, pairs, log):
    rows = [
        "| Input | Cores | copterReplay | Reference | Decode only | Replay / reference "
        "| Replay − decode | (Replay − decode) / (reference − decode) |",
        "|---|---|---|---|---|---|---|---|",
    ]
    results = {}
    for item in inputs:
        for cores in core_counts:
            cpus = ",".join(map(str, cpu_list[:cores]))
            got = marginal(commands.for_input(item.path, cores), item.frames, cpus, pairs,
                           item.path)
            results[(item.label(), cores)] = got
            rep, ref, dec = got["replay"].cpu, got["reference"].cpu, got["decode"].cpu
            rows.append(f"| {item.label()} | {cores} | {rep:.2f} ms | {ref:.2f} ms | {dec:.2f} ms "
                        f"| {ratio(rep, ref)} | {rep - dec:.2f} ms | {ratio(rep - dec, ref - dec)} |")
            log(rows[-1])
    return rows, results


def annotated_ratio(commands, inputs, cpus, pairs):
    """copterReplay with --annotated (H.264) against without, on the raw 1080p flight."""
    item = next((i for i in inputs if i.label() == "flight 1920x1080 raw"), None)
    if item is None:
        return None
    out = os.path.join(commands.work, "annotated.mp4")
    got = marginal({"annotated": commands.replay_run(item.path, 1, ["--annotated", out]),
                    "plain": commands.replay_run(item.path, 1)}, item.frames, cpus, pairs,
                   item.path)
    return item.label(), got["annotated"].cpu, got["plain"].cpu


def roi_ratio(commands, inputs, cpus, pairs):
    """copterReplay with --roi against every frame whole, on the raw 1080p flight, 1 core."""
    item = next((i for i in inputs if i.label() == "flight 1920x1080 raw"), None)
    if item is None:
        return None
    got = marginal({"roi": commands.replay_run(item.path, 1, ["--roi"]),
                    "whole": commands.replay_run(item.path, 1)}, item.frames, cpus, pairs,
                   item.path)
    return item.label(), got["roi"].cpu, got["whole"].cpu


def ratio_lines(title, with_option, without, measured):
    """A table of one run with an option against one without it, or nothing when not measured."""
    if not measured:
        return []
    label, a, b = measured
    return ["", f"| {title} | {with_option} | {without} | Ratio |", "|---|---|---|---|",
            f"| {label} | {a:.2f} ms | {b:.2f} ms | {a / b:.2f}x |"]


def wall_speedup(commands, inputs, cpu_list, pairs):
    """Wall time per frame of copterReplay on the raw 1080p recordings, 4 cores against 1: the frame
    loop's own time of a long run less that of a run of a tenth of its frames, over the frames
    between, the runs on one core and on four taken in turn, so that both meet the machine in the
    same state; and the marginal CPU. The table's rows and, by input, the two wall times."""
    lines, speedups = [], {}
    for item in inputs:
        if item.width != 1920 or item.codec != "raw":
            continue
        cpus = {"one": str(cpu_list[0]), "four": ",".join(map(str, cpu_list[:4]))}
        cores = {"one": 1, "four": 4}
        short = max(2, item.frames // 10)
        got = marginal({name: commands.replay_run(item.path, n) for name, n in cores.items()},
                       item.frames, cpus, pairs, item.path)
        walls = {name: [] for name in cores}
        for _ in range(pairs):
            for name, n in cores.items():
                command = commands.replay_run(item.path, n, summary=True)
                walls[name].append(1000 * (loop_seconds(command(item.frames), cpus[name]) -
                                           loop_seconds(command(short), cpus[name])) /
                                   (item.frames - short))
        one, four = (statistics.median(walls[name]) for name in cores)
        speedups[item.label()] = (one, four)
        lines.append(f"| {item.label()} | {one:.2f} ms | {four:.2f} ms | {one / four:.2f}x "
                     f"| {got['one'].cpu:.2f} ms | {got['four'].cpu:.2f} ms |")
    return lines, speedups


def target_lines(results, annotated, speedups, roi=None):
    """Each target beside what this run measured: met, not met, not measured, or a figure at or
    below zero, where the noise of the machine outweighed the frames' cost."""
    def replay_over_reference(label):
        got = results.get((label, 1))
        return (got["replay"].cpu, got["reference"].cpu) if got else None

    def four_k_over_1080p(scene):
        got = per_pixel(results, scene)
        return (got[1], 4 * got[0]) if got else None

    checks = []
    for label, bound in [("flight 640x480", 0.30), ("flight 1920x1080", 0.18),
                         ("busy 1920x1080", 0.12)]:
        for codec in CODECS:
            checks.append((f"replay / reference, 1 core, {label} {codec}", "≤", bound,
                           replay_over_reference(f"{label} {codec}")))
    for scene in SCENES:
        checks.append((f"raw 3840x2160 per pixel of raw 1920x1080, {scene}", "≤", 1.25,
                       four_k_over_1080p(scene)))
    checks.append(("`--annotated out.mp4` / without, flight 1920x1080 raw", "≤", 4.0,
                   annotated[1:] if annotated else None))
    checks.append(("`--roi` / whole frames, 1 core, flight 1920x1080 raw", "≤", 0.2,
                   roi[1:] if roi else None))
    for scene in SCENES:
        checks.append((f"wall speed-up, 4 cores / 1, {scene} 1920x1080 raw", "≥", 3.0,
                       speedups.get(f"{scene} 1920x1080 raw")))
    lines = ["| Target | Bound | Measured | |", "|---|---|---|---|"]
    for name, sense, bound, pair in checks:
        if pair is None:
            lines.append(f"| {name} | {sense} {bound:g}x | – | not measured |")
        elif min(pair) <= 0:
            lines.append(f"| {name} | {sense} {bound:g}x | – | too noisy: more frames |")
        else:
            value = pair[0] / pair[1]
            met = value <= bound if sense == "≤" else value >= bound
            lines.append(f"| {name} | {sense} {bound:g}x | {value:.3f}x | "
                         f"{'met' if met else 'not met'} |")
    return lines


def per_pixel(results, scene):
    """copterReplay's CPU per frame on one core, raw 1080p and raw 4K, and the ratio per pixel."""
    big = results.get((f"{scene} 3840x2160 raw", 1))
    base = results.get((f"{scene} 1920x1080 raw", 1))
    if not (big and base):
        return None
    return base["replay"].cpu, big["replay"].cpu, big["replay"].cpu / (4 * base["replay"].cpu)


def per_pixel_lines(results):
    lines = []
    for scene in SCENES:
        got = per_pixel(results, scene)
        if got:
            lines.append(f"| {scene} | {got[0]:.2f} ms | {got[1]:.2f} ms | {got[2]:.3f}x |")
    return lines


def machine_line(build, cpu_list):
    model = "unknown processor"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                             "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    return (f"{model}, {os.cpu_count()} processors, pinned to {','.join(map(str, cpu_list))}; "
            f"load average {load} at the start; commit {commit or 'unknown'}; build {build}")


def main():
    args = parse_args()
    work = args.work or os.path.join(args.build, "end-to-end")
    allowed = sorted(os.sched_getaffinity(0))
    cpu_list = [int(c) for c in args.cpus.split(",")] if args.cpus else allowed[-4:]
    core_counts = [int(c) for c in args.cores.split(",") if int(c) <= len(cpu_list)]
    sizes = SIZES
    if args.sizes:
        wanted = set(args.sizes.split(","))
        sizes = [s for s in SIZES if f"{s[0]}x{s[1]}" in wanted]
    if args.frames is not None:
        if args.frames < 2:
            sys.exit("end-to-end.py: --frames must be at least 2")
        sizes = [(w, h, args.frames) for w, h, _ in sizes]
    commands = Commands(args.build, work)
    inputs = make_inputs(args.build, work, sizes)
    log = lambda line: print(line, file=sys.stderr, flush=True)
    report = [f"Machine: {machine_line(args.build, cpu_list)}.",
              f"copterReplay {'with' if commands.has_threads else 'without'} --threads; "
              f"{args.pairs} pairs of runs, medians; marginal user+sys CPU per frame.", ""]
    rows, results = main_table(commands, inputs, core_counts, cpu_list, args.pairs, log)
    report += rows
    annotated = annotated_ratio(commands, inputs, str(cpu_list[0]), args.pairs)
    report += ratio_lines("Annotated output (1 core)", "With `--annotated out.mp4`", "Without",
                          annotated)
    roi = roi_ratio(commands, inputs, str(cpu_list[0]), args.pairs)
    report += ratio_lines("Region of interest (1 core)", "`--roi`", "Whole frames", roi)
    pixels = per_pixel_lines(results)
    if pixels:
        report += ["", "| Per pixel, raw, 1 core | 1920x1080 | 3840x2160 | 4K / (4 × 1080p) |",
                   "|---|---|---|---|"] + pixels
    speedups = {}
    if len(cpu_list) >= 4:
        lines, speedups = wall_speedup(commands, inputs, cpu_list, args.pairs)
        if lines:
            report += ["", "| Wall time per frame, copterReplay | 1 core | 4 cores | Speed-up "
                       "| CPU, 1 core | CPU, 4 cores |", "|---|---|---|---|---|---|"] + lines
    report += [""] + target_lines(results, annotated, speedups, roi)
    text = "\n".join(report) + "\n"
    print(text, end="")
    if args.out:
        with open(args.out, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
