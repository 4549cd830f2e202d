#!/bin/sh
# Builds the Debian package copter-tracking from a Release build for /usr (build-package/) and
# prints its path. Install it with: sudo apt-get install ./build-package/copter-tracking_*.deb
set -eu
cd "$(dirname "$0")/.."
build=build-package
# Debian's hardening flags (fortified functions, stack protector, read-only relocations bound
# now), as a package built by Debian gets them; the Release build's -O3 comes after their -O2.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCOPTER_BUILD_TESTS=OFF -DCOPTER_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/copter-tracking_*.deb
(cd "$build" && cpack -G DEB) >&2
version=$(sed -n 's/^project(copterTracking VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/copter-tracking_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package.sh: no $deb" >&2; exit 1; }
echo "$deb"
