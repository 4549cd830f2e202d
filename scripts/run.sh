#!/bin/sh
# Installs what is missing, builds every program (copterTracking, copterCalibration,
# copterCameraCalibration, copterReplay), and replays the built-in synthetic flight: the tracker's
# results, the flight's ground truth, the annotated picture as a video and a plot of the run go to
# out/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" \
    --target copterTracking copterCalibration copterCameraCalibration copterReplay
mkdir -p out
build/apps/replay/copterReplay --synthetic --seed 1 \
    --results out/results.jsonl --truth out/truth.jsonl --annotated out/flight.mp4
apps/plot/copterPlot out/results.jsonl out/truth.jsonl --size 640x480 -o out/flight-plot.png
out="$(pwd)/out"
echo "results (one JSON object per frame): $out/results.jsonl"
echo "ground truth of the synthetic flight: $out/truth.jsonl"
echo "annotated video, as shown in \"Original\": $out/flight.mp4"
echo "plot of the run against the truth: $out/flight-plot.png"
echo "the programs, built:"
for program in apps/live/copterTracking apps/live/copterCalibration \
    apps/cameraCalibration/copterCameraCalibration apps/replay/copterReplay; do
    echo "  $(pwd)/build/$program"
done
echo "  $(pwd)/apps/plot/copterPlot"
