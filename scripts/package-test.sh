#!/bin/sh
# Builds the Debian package (scripts/package.sh), checks what it declares and holds, installs it
# with dpkg (as root; otherwise it is extracted into a temporary root), runs the installed
# programs, manual pages and plotting tool, and removes it again with apt-get.
set -eu
cd "$(dirname "$0")/.."
deb=$(scripts/package.sh)
version=$(sed -n 's/^project(copterTracking VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() { echo "package-test.sh: $*"; exit 1; }
info=$(dpkg-deb --info "$deb")
echo "$info"
for field in "Package: copter-tracking" "Version: $version" "Section: video" "Maintainer: " \
    "Description: " "Depends: .*libopencv-core" "Depends: .*libc6" "Depends: .*libavformat" \
    "Depends: .*python3" "Recommends: python3-matplotlib"; do
    echo "$info" | grep -q "^ $field" || fail "the control data lacks \"$field\""
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
programs="copterTracking copterCalibration copterCameraCalibration copterReplay copterPlot"
docdir=/usr/share/doc/copter-tracking
for file in $(for p in $programs; do echo /usr/bin/$p /usr/share/man/man1/$p.1.gz; done) \
    $docdir/README.md $docdir/records.md $docdir/record.schema.json $docdir/truth.schema.json \
    $docdir/colour-profile.schema.json $docdir/example-profile.json $docdir/model.schema.json \
    $docdir/example-model.json $docdir/readResults.py $docdir/changelog.gz; do
    echo "$contents" | grep -qx "\.$file" || fail "the package does not hold $file"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" -eq 0 ]; then
    dpkg -i "$deb"
    root=""
else
    echo "package-test.sh: not root, so the package is extracted into $work/root instead of installed"
    dpkg -x "$deb" "$work/root"
    root="$work/root"
fi

for p in $programs; do
    "$root/usr/bin/$p" --version | grep -qx "$p $version" || fail "$p --version"
    "$root/usr/bin/$p" --help >/dev/null || fail "$p --help"
    others="$root/usr/bin/copterReplay $root/usr/bin/copterPlot"
    /usr/bin/python3 tests/man/checkManPage.py "$root/usr/share/man/man1/$p.1.gz" \
        "$root/usr/bin/$p" $others
done
if [ -z "$root" ]; then
    # Found by name, as a user would ask for it.
    [ "$(man -w copterReplay)" = /usr/share/man/man1/copterReplay.1.gz ] || fail "man -w copterReplay"
fi

# A short run of the installed tracker, plotted and read by the installed tools.
"$root/usr/bin/copterReplay" --frames 30 --seed 1 --no-summary \
    --results "$work/results.jsonl" --truth "$work/truth.jsonl"
"$root/usr/bin/copterPlot" "$work/results.jsonl" "$work/truth.jsonl" -o "$work/plot.png"
# Built with Debian's flags, the package's tracker still gives the records of the tested build.
if [ -x build/apps/replay/copterReplay ]; then
    for estimator in exact refined; do
        for replay in "$root/usr/bin/copterReplay" build/apps/replay/copterReplay; do
            # When each frame was read differs between runs: it is left out of the comparison.
            "$replay" --frames 30 --seed 1 --no-summary --estimator $estimator --results - |
                sed -e 's/,"seq":[0-9]*,"stamp":[0-9.e+-]*,"latency":[0-9.e+-]*//' \
                    >>"$work/$estimator-$(basename "$(dirname "$replay")").jsonl"
        done
        cmp "$work/$estimator-bin.jsonl" "$work/$estimator-replay.jsonl" ||
            fail "the installed copterReplay's $estimator records differ from build/'s"
    done
fi
head -c 8 "$work/plot.png" | od -An -c | grep -q "P   N   G" || fail "copterPlot wrote no PNG"
/usr/bin/python3 "$root$docdir/readResults.py" "$work/results.jsonl" >/dev/null ||
    fail "readResults.py"
# The pose on the 3-D flight with the installed example model, as the documents describe it.
"$root/usr/bin/copterReplay" --synthetic 3d --frames 10 --seed 1 --no-summary \
    --model "$root$docdir/example-model.json" --results "$work/pose.jsonl"
grep -q '"pose":{"position":' "$work/pose.jsonl" || fail "copterReplay --synthetic 3d gave no pose"
# A camera calibration that sees no board says so in one line, status 1, and writes nothing.
status=0
"$root/usr/bin/copterCameraCalibration" --synthetic --frames 5 --no-show \
    --output "$work/camera.yaml" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && [ ! -e "$work/camera.yaml" ] ||
    fail "copterCameraCalibration without a board"
for run in copterTracking "copterCameraCalibration --output $work/camera.yaml"; do
    status=0
    env -u DISPLAY "$root"/usr/bin/$run 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$run without a display"
done

if [ -z "$root" ]; then
    files=$(dpkg -L copter-tracking)
    DEBIAN_FRONTEND=noninteractive apt-get remove -y copter-tracking
    dpkg -s copter-tracking >/dev/null 2>&1 && fail "copter-tracking is still known to dpkg"
    for file in $files; do
        [ "$file" = /. ] && continue
        [ -f "$file" ] && fail "$file is left after apt-get remove"
    done
    [ -e "$docdir" ] && fail "$docdir is left after apt-get remove"
fi
echo "package-test.sh: $deb builds, installs, works and is removed cleanly"
