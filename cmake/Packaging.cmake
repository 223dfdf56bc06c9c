# The Debian package: cpack -G DEB in the build folder makes
# pic-swap_<version>_<arch>.deb from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pic-swap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pic_Swap developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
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
# Libraries from dpkg-shlibdeps, plus the font the Korean captions need and
# the packages of the libraries the program opens itself on first use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-nanum)
get_property(picswap_opened_libraries GLOBAL PROPERTY PICSWAP_OPENED_LIBRARIES)
foreach(library IN LISTS picswap_opened_libraries)
  file(REAL_PATH ${library} library_file)
  execute_process(COMMAND dpkg-query --search ${library_file} OUTPUT_VARIABLE owner RESULT_VARIABLE failed)
  string(REGEX MATCH "^[^:]+" library_package "${owner}")
  if(failed OR NOT library_package)
    message(WARNING "No Debian package holds ${library_file}: the package will not depend on it")
  else()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${library_package}")
  endif()
endforeach()
# The gl path's libraries and Mesa's drivers: without them only that path is refused.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libegl1, libgles2, libegl-mesa0, libgl1-mesa-dri")
# The build's debug information stays out of the package.
set(CPACK_STRIP_FILES ON)

include(GNUInstallDirs)
# Debian wants every package to carry its copyright and changelog in
# /usr/share/doc/<package>; cmake --install puts them under the prefix too.
set(picswap_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
set(picswap_package_dir ${CMAKE_BINARY_DIR}/package)

# copyright, in Debian's machine-readable format, made from LICENSE so that
# both always say the same: its copyright line, then its text as Expat (the
# name Debian gives the MIT licence), indented, with " ." for blank lines.
set(picswap_licence ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${picswap_licence})
file(READ ${picswap_licence} picswap_licence_text)
if(NOT picswap_licence_text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(picswap_copyright_holder ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" picswap_licence_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " picswap_licence_text " ${picswap_licence_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${picswap_package_dir}/copyright @ONLY)
set_property(GLOBAL PROPERTY PICSWAP_PACKAGE_COPYRIGHT ${picswap_package_dir}/copyright)

# changelog.gz: one entry for this version, dated the day it was released
# (RFC 5322, as dpkg reads it). No time stamp in the gzip header, so the same
# sources make the same package.
if(NOT PICSWAP_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "PICSWAP_RELEASE_DATE is '${PICSWAP_RELEASE_DATE}', expected YYYY-MM-DD")
endif()
set(day_of_month ${CMAKE_MATCH_3})
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
# Day of the week (Sakamoto's method, 0 = Sunday).
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR month_index "${month} - 1")
list(GET month_offsets ${month_index} month_offset)
if(month LESS 3)
  math(EXPR year_for_weekday "${year} - 1")
else()
  set(year_for_weekday ${year})
endif()
math(EXPR weekday "(${year_for_weekday} + ${year_for_weekday} / 4 - ${year_for_weekday} / 100 + ${year_for_weekday} / 400 + ${month_offset} + ${day}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET weekday_names ${weekday} weekday_name)
list(GET month_names ${month_index} month_name)
set(picswap_changelog_date "${weekday_name}, ${day_of_month} ${month_name} ${year} 00:00:00 +0000")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${picswap_package_dir}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${picswap_package_dir}/changelog.gz
  COMMAND ${GZIP} -9 -n -f -k ${picswap_package_dir}/changelog
  DEPENDS ${picswap_package_dir}/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${picswap_package_dir}/changelog.gz)

install(FILES ${picswap_package_dir}/copyright ${picswap_package_dir}/changelog.gz DESTINATION ${picswap_doc_dir})

include(CPack)
