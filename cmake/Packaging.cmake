# The Debian package: `cmake --build build --target package`, or scripts/package.
# Dependencies on libraries come from dpkg-shlibdeps; what the program only opens at run time
# (a soundfont, GStreamer's elements, Qt's Japanese texts, the font) is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quavomat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Quavomat developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera as a field of invisible MIDI switches")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUAVOMAT_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first and indents the lines as dpkg wants them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quavomat compares every new webcam frame with the one before and sums the
motion over the cells of a grid laid across the picture; a cell that moved
presses the switch that sits on it, which plays its MIDI note. The player
chooses the layout of the switches, the chord, three instruments, the note
length and the sensitivity, and drags switches around.

It plays through its embedded General MIDI synthesiser, a virtual MIDI port
or a system port (ALSA or JACK), and can also turn a video file or an image
sequence into a Standard MIDI File and a WAV file without a window.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "timgm6mb-soundfont | fluid-soundfont-gm | musescore-general-soundfont-small | fluidr3mono-gm-soundfont, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-ipafont-gothic | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-libav, jackd2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack strips the program itself and moves its debug symbols into quavomat-dbgsym (.ddeb);
# CPACK_STRIP_FILES would strip them away before it could.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# ... and then lists the build folder's path in its md5sums and gives it no documents:
# DebugSymbolsPackage.cmake completes it as a Debian -dbgsym package is.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebugSymbolsPackage.cmake)
# Every file in the packages is dated SOURCE_DATE_EPOCH, by default the release date, so that two
# builds of one commit make the same packages.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake.in ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)

include(CPack)
