# The Debian package: cpack -G DEB in the build folder makes
# pic-swap_<version>_<arch>.deb from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pic-swap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pic_Swap developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/picswap/Pic_Swap")
set(PICSWAP_PACKAGE_MAINTAINER "The Pic_Swap developers <picswap@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package: name <e-mail>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PICSWAP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drawing benchmark with and without double buffering")
# Debian wants description lines under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Pic_Swap draws three full-window pictures onto its window, one after"
  "another, a given number of times, and reports the milliseconds the draws"
  "took, so that drawing straight to the window can be compared with drawing"
  "through a double buffer. Three generated sample pictures come with it."
  "It needs an X11 session (or Xwayland).")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Libraries from dpkg-shlibdeps, plus the font the Korean captions need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-nanum)
# The build's debug information stays out of the package.
set(CPACK_STRIP_FILES ON)
include(CPack)
