# The Debian package: `cpack -G DEB` in a build configured by tools/make_deb.sh (prefix /usr,
# libraries in /usr/lib so that the plug-ins sit in the distribution's frei0r folder,
# /usr/lib/frei0r-1, beside the module in /usr/lib/qfx). It holds whatever `cmake --install`
# installs: the module and its string libraries, qfx, the frei0r plug-ins, the Kdenlive and
# Shotcut descriptions, the headers, the host kit and qfx-dsp.pc, and any other host built.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qfx-dsp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "qfx-dsp developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video effect module with a command-line renderer and frei0r plug-ins")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "video effect module with a command-line renderer and frei0r plug-ins
Twelve video effects (particles, picture-in-picture, transitions, stylize and colour) in a
module with a C interface, the qfx command-line renderer, frei0r plug-ins for ffmpeg, MLT,
GStreamer, Kdenlive, Shotcut and Pitivi, and the editors' descriptions of them.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # qfx-dsp_VERSION_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends from the libraries the binaries link
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, melt, kdenlive, shotcut, pitivi, gstreamer1.0-plugins-bad")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
