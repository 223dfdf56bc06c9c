# The decoding libraries are opened by the program when the first picture that
# needs one is read, not linked: a start loads none of them. The decoders
# include their headers and open them by the SONAME the build found.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PICSWAP_JPEG REQUIRED libjpeg)
pkg_check_modules(PICSWAP_SPNG REQUIRED spng)
pkg_check_modules(PICSWAP_TIFF REQUIRED libtiff-4)
pkg_check_modules(PICSWAP_WEBP REQUIRED libwebp)
find_package(GIF REQUIRED)
set(PICSWAP_DECODING_INCLUDE_DIRS ${PICSWAP_JPEG_INCLUDE_DIRS} ${PICSWAP_SPNG_INCLUDE_DIRS}
    ${PICSWAP_TIFF_INCLUDE_DIRS} ${PICSWAP_WEBP_INCLUDE_DIRS} ${GIF_INCLUDE_DIRS})

# picswap_soname(<variable> <library file>): the name the dynamic loader knows
# <library file> by (its SONAME).
function(picswap_soname variable library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
                  OUTPUT_VARIABLE headers RESULT_VARIABLE failed ERROR_VARIABLE problem)
  string(REGEX MATCH "SONAME +([^ \n]+)" found "${headers}")
  if(failed OR NOT found)
    message(FATAL_ERROR "Cannot read the SONAME of ${library}: ${problem}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# <source> opens <library file> by the SONAME that <definition> names. The
# package still depends on the library (PICSWAP_OPENED_LIBRARIES), as
# dpkg-shlibdeps sees only linked ones.
function(picswap_open_on_first_use source definition library)
  picswap_soname(soname ${library})
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${definition}="${soname}")
  set_property(GLOBAL APPEND PROPERTY PICSWAP_OPENED_LIBRARIES ${library})
endfunction()

# picswap_open_decoding_libraries(<folder>): the decoders' sources in <folder>
# (platform/imaging) learn their libraries' SONAMEs.
function(picswap_open_decoding_libraries folder)
  picswap_open_on_first_use(${folder}/decode_gif.cpp GIF_SONAME "${GIF_LIBRARIES}")
  picswap_open_on_first_use(${folder}/decode_jpeg.cpp JPEG_SONAME "${PICSWAP_JPEG_LINK_LIBRARIES}")
  picswap_open_on_first_use(${folder}/decode_png.cpp SPNG_SONAME "${PICSWAP_SPNG_LINK_LIBRARIES}")
  picswap_open_on_first_use(${folder}/decode_tiff.cpp TIFF_SONAME "${PICSWAP_TIFF_LINK_LIBRARIES}")
  picswap_open_on_first_use(${folder}/decode_webp.cpp WEBP_SONAME "${PICSWAP_WEBP_LINK_LIBRARIES}")
endfunction()
