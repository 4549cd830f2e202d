#!/usr/bin/python3
"""The live tracker's latency, from a frame written to a camera stream to its record's datagram.

ffmpeg relays raw frames, written by this script on its standard input at the stream's exact
pace, into a FIFO as a NUT stream of raw video; copterReplay reads the FIFO as its camera and sends
every record to a UDP port of this script. Each frame is timed as it is written and each datagram
as it arrives; a datagram's "seq" names its frame. The figures leave out the first 10 frames (the
stream's opening). With --overload the tracker is made slower than the stream (its annotated
frames encoded as H.264 on the one core it is given): frames are dropped, and the latency stays within a couple of frame
periods of the frame's own work.

    bench/latency.py [--program build/apps/replay/copterReplay] [--size 640x480] [--fps 60]
                     [--frames 600] [--overload]
"""

import argparse
import colorsys
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

SKIPPED = 10
LED_RADIUS = 8


def bgr(h, s, v):
    """OpenCV's HSV (H 0..179, S and V 0..255) as a BGR triple."""
    r, g, b = colorsys.hsv_to_rgb(h / 180.0, s / 255.0, v / 255.0)
    return np.array([round(b * 255), round(g * 255), round(r * 255)], np.uint8)


# The middles of the built-in "red" and "blue" bands, as the synthetic flight draws them.
RED = bgr(70, 16, 119)
BLUE = bgr(38, 87, 128)


def draw_frames(width, height, count):
    """`count` frames of the copter's two bars of six LEDs, crossing at a hub that moves."""
    yy, xx = np.mgrid[0:height, 0:width]
    spacing = max(30, 0.07 * min(width, height))
    frames = []
    for i in range(count):
        frame = np.full((height, width, 3), 40, np.uint8)
        hub = (width / 2 + 0.2 * width * np.sin(2 * np.pi * i / count),
               height / 2 + 0.2 * height * np.cos(2 * np.pi * i / count))
        for colour, angle in ((RED, 0.7), (BLUE, 0.7 + np.pi / 2)):
            for step in (-3, -2, -1, 1, 2, 3):
                cx = hub[0] + step * spacing * np.cos(angle)
                cy = hub[1] + step * spacing * np.sin(angle)
                x0, x1 = int(cx) - LED_RADIUS - 1, int(cx) + LED_RADIUS + 2
                y0, y1 = int(cy) - LED_RADIUS - 1, int(cy) + LED_RADIUS + 2
                disc = (xx[y0:y1, x0:x1] - cx) ** 2 + (yy[y0:y1, x0:x1] - cy) ** 2
                frame[y0:y1, x0:x1][disc <= LED_RADIUS**2] = colour
        frames.append(frame.tobytes())
    return frames


def receive(sock, arrivals, done):
    """Every datagram's arrival time and its drops, by its frame's seq, until `done` is set."""
    sock.settimeout(0.05)
    while not done.is_set():
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        now = time.monotonic()
        record = json.loads(data)
        arrivals[record["seq"]] = (now, record["dropped"])


def run(args):
    width, height = (int(v) for v in args.size.split("x"))
    frames = draw_frames(width, height, 60)
    with tempfile.TemporaryDirectory() as scratch:
        fifo = os.path.join(scratch, "camera.nut")
        os.mkfifo(fifo)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        arrivals = {}
        done = threading.Event()
        receiver = threading.Thread(target=receive, args=(sock, arrivals, done))
        receiver.start()
        relay = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
             args.size, "-r", str(args.fps), "-i", "-", "-c:v", "copy", "-f", "nut",
             "-flush_packets", "1", "-y", fifo],
            stdin=subprocess.PIPE)
        # Pinned to one core, the tracker shares it with its encoder.
        pinned = ["taskset", "--cpu-list", "0"] if args.overload else []
        command = pinned + [args.program, "--camera", fifo, "--udp", f"127.0.0.1:{port}", "--summary"]
        if args.overload:
            command += ["--annotated", os.path.join(scratch, "annotated.mp4")]
        tracker = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
        written = write_paced(relay, frames, args.fps, args.frames)
        relay.stdin.close()
        relay.wait()
        summary = tracker.communicate()[1]
        # The last datagrams are on their way when the tracker ends.
        time.sleep(0.2)
        done.set()
        receiver.join()
        sock.close()
    return written, arrivals, summary


def write_paced(relay, frames, fps, count):
    """Writes `count` frames at `fps`, each at its own time; the times they were written."""
    written = []
    start = time.monotonic() + 0.5
    for i in range(count):
        due = start + i / fps
        while True:
            left = due - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(left, 0.002) if left > 0.002 else 0)
        written.append(time.monotonic())
        relay.stdin.write(frames[i % len(frames)])
        relay.stdin.flush()
    return written


def tracker_rate(summary):
    """The frames per second the tracker's summary gives."""
    for line in summary.splitlines():
        if "frames per second" in line:
            return float(line.split(",")[1].split()[0])
    return None


def report(args, written, arrivals, summary):
    seqs = sorted(arrivals)
    tracked = [seq for seq in seqs if seq >= SKIPPED]
    latencies = np.array([arrivals[seq][0] - written[seq] for seq in tracked]) * 1000
    dropped = sum(arrivals[seq][1] for seq in seqs)
    gaps = sum(b - a - 1 for a, b in zip([-1] + seqs, seqs))
    period = 1000 / args.fps
    print(f"{args.size} at {args.fps:g} fps{' (overload)' if args.overload else ''}: "
          f"{len(arrivals)} of {args.frames} frames tracked, {dropped} dropped "
          f"(gaps in seq: {gaps})")
    if len(latencies):
        print(f"  latency after the first {SKIPPED} frames: p50 {np.percentile(latencies, 50):.2f} "
              f"ms, p99 {np.percentile(latencies, 99):.2f} ms, max {latencies.max():.2f} ms "
              f"(frame period {period:.2f} ms)")
    rate = tracker_rate(summary)
    if rate and len(latencies):
        # A frame waits at most for the work on the frame before and its own: newer frames replace
        # it, they do not queue behind it.
        work = 1000 / rate
        bound = work + 2 * period
        print(f"  the tracker's {work:.2f} ms a frame plus two frame periods: {bound:.2f} ms; "
              f"max {'within' if latencies.max() <= bound else 'BEYOND'} it")
    for line in summary.splitlines():
        if "frames per second" in line or line.startswith("dropped"):
            print("  tracker: " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default="build/apps/replay/copterReplay")
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--fps", type=float, default=60)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--overload", action="store_true",
                        help="the tracker on one core, encoding its annotated frames as H.264 "
                        "there: slower than the stream")
    args = parser.parse_args()
    written, arrivals, summary = run(args)
    report(args, written, arrivals, summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
