#!/bin/sh
# Installs what is missing, then builds and runs the whole test suite twice: once plain, once
# under AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run; between
# the two the Debian package is built, installed, tried and removed.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian package: built, installed, used from the installed paths and removed.
scripts/package-test.sh

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCOPTER_SANITIZE=ON \
    -DCOPTER_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
echo "all tests passed, plain and under the sanitizers, and the package installs and works"
