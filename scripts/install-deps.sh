#!/bin/sh
# Installs the Debian 12 packages the project builds, tests and runs with (as root, or via sudo).
set -eu
packages="build-essential cmake pkg-config libopencv-dev libgtest-dev libbenchmark-dev \
libcli11-dev nlohmann-json3-dev libxcb1-dev python3-jsonschema python3-matplotlib python3-pandas xvfb xauth \
x11-utils libx11-dev libxtst-dev valgrind clang libclang-rt-14-dev file man-db ffmpeg \
libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libyuv-dev"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "installing:$missing"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
