#!/bin/sh
# Soak: replays the synthetic flight for FRAMES frames (100 000 by default) with every output —
# results, truth and annotated frames (a PNG sequence by default, or the video or pattern given
# as the first argument) — and prints the process's resident memory and open descriptors every
# INTERVAL seconds, from the start to the last sample before it ends. Not a test: it takes as long
# as the frames do. Outputs go to OUT (build/soak by default).
set -eu
cd "$(dirname "$0")/.."
frames=${FRAMES:-100000}
interval=${INTERVAL:-10}
out=${OUT:-build/soak}
annotated=${1:-"$out/frames/%06d.png"}
replay=build/apps/replay/copterReplay
[ -x "$replay" ] || { echo "build first: cmake --build build" >&2; exit 1; }
mkdir -p "$out" "$(dirname "$annotated")"

sample() {
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 1
    fds=$(ls "/proc/$1/fd" 2>/dev/null | wc -l) || return 1
    [ -n "$rss" ] || return 1
    echo "$rss $fds"
}

start=$(date +%s)
"$replay" --synthetic --seed 1 --frames "$frames" --results "$out/results.jsonl" \
    --truth "$out/truth.jsonl" --annotated "$annotated" 2>"$out/stderr" &
pid=$!
sleep 2
first=$(sample "$pid") || { wait "$pid"; cat "$out/stderr"; exit 1; }
echo "start: RSS $(echo "$first" | cut -d' ' -f1) KiB, $(echo "$first" | cut -d' ' -f2) open descriptors"
last=$first
peak=$(echo "$first" | cut -d' ' -f1)
while now=$(sample "$pid"); do
    last=$now
    rss=$(echo "$now" | cut -d' ' -f1)
    [ "$rss" -gt "$peak" ] && peak=$rss
    echo "$(($(date +%s) - start)) s: RSS $rss KiB, $(echo "$now" | cut -d' ' -f2) open descriptors"
    sleep "$interval"
done
status=0
wait "$pid" || status=$?
echo "end (last sample): RSS $(echo "$last" | cut -d' ' -f1) KiB, $(echo "$last" | cut -d' ' -f2) open descriptors; peak RSS $peak KiB"
echo "exit status $status after $(($(date +%s) - start)) s; results: $(wc -l < "$out/results.jsonl") lines"
tail -n 5 "$out/stderr"
