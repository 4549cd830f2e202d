#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (60 by default), starting
# from its seeds in fuzz/corpus/<name>. What a run finds beyond the seeds stays in
# build-fuzz/corpus/<name> for the next run; a crash, a failed check, a sanitizer report or an input
# slower than 10 s stops the script with the input saved in build-fuzz/.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"markerDetection geometry frameBody refinedFrame colourProfile framePattern"}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOPTER_FUZZ=ON \
    -DCOPTER_BUILD_TESTS=OFF -DCOPTER_BUILD_BENCHMARKS=OFF
for name in $targets; do
    cmake --build build-fuzz -j "$(nproc)" --target "${name}_fuzz"
done
for name in $targets; do
    mkdir -p "build-fuzz/corpus/$name"
    echo "fuzzing $name for $seconds s"
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/$name-" \
        "build-fuzz/corpus/$name" "fuzz/corpus/$name"
done
echo "fuzzing found nothing"
