# The Debian package, built with `cpack -G DEB` from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh): the paths the man pages give are those of
# the build, so the package installs where the build was told to.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME copter-tracking)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "copter-tracking maintainers <maintainers@users.noreply.c-seed-6ecdb398.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "track a copter's red and blue LED bars with a camera")
set(CPACK_PACKAGE_DESCRIPTION
    "copterTracking finds the LEDs of a copter's red and blue marker bars on a
live camera by HSV thresholding, keeps those that agree on a straight line
(random-sample consensus), fits each colour's line, intersects the two and
draws it all on the picture; with a calibrated camera and the copter's LED
model it also gives the copter's position in metres and its attitude.
copterCalibration tunes the colour bounds by eye and keeps them in a colour
profile; copterCameraCalibration calibrates the camera from views of a
chessboard, and where the floor is. copterReplay runs the tracker over
recordings or built-in synthetic flights with ground truth and writes
per-frame JSON records, UDP datagrams and annotated video; copterPlot draws a
picture of a run.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (OpenCV's, and FFmpeg's for --record) are found by
# dpkg-shlibdeps; copterPlot is Python.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A native package's changelog, gzipped as Debian keeps it.
add_custom_command(OUTPUT changelog.gz
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > changelog.gz
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog)
add_custom_target(changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
