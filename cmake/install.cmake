# What an install holds beside the libraries, headers and command: a CMake
# package (find_package(rgb2ycbcr) gives rgb2ycbcr::rgb2ycbcr), a
# pkg-config file, each package's documents; and Debian packages of it
# (cpack -G DEB in the build), one for each install component.
include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rgb2ycbcr)
install(EXPORT rgb2ycbcr-targets NAMESPACE rgb2ycbcr:: DESTINATION ${package_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rgb2ycbcr-config.cmake.in
                              ${PROJECT_BINARY_DIR}/rgb2ycbcr-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rgb2ycbcr-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rgb2ycbcr-config.cmake ${PROJECT_BINARY_DIR}/rgb2ycbcr-config-version.cmake
        DESTINATION ${package_dir} COMPONENT dev)

# The pkg-config file, written as it installs: into the system's prefixes
# (the Debian packages, /usr/local) it names the prefix plainly; into any
# other, a folder that may move, it finds the install from its own place.
file(RELATIVE_PATH pkgconfig_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
set(pc_prefix @pc_prefix@)
configure_file(${CMAKE_CURRENT_LIST_DIR}/rgb2ycbcr.pc.in ${PROJECT_BINARY_DIR}/rgb2ycbcr.pc.in @ONLY)
install(CODE "set(pc_build [[${PROJECT_BINARY_DIR}]])
set(pc_dir [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])
set(pc_to_prefix [[${pkgconfig_to_prefix}]])" COMPONENT dev)
install(CODE [[
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/*$")
  string(REGEX REPLACE "/+$" "" pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
endif()
configure_file("${pc_build}/rgb2ycbcr.pc.in" "${pc_build}/pkgconfig/rgb2ycbcr.pc" @ONLY)
file(INSTALL "${pc_build}/pkgconfig/rgb2ycbcr.pc" DESTINATION "${CMAKE_INSTALL_PREFIX}/${pc_dir}")
]] COMPONENT dev)

# The Debian packages are a build of its own: CPack writes its files to the
# top of the build, which in a parent project's build are the parent's.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND gzip -9n < ${CMAKE_CURRENT_LIST_DIR}/changelog > ${changelog}
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
add_custom_target(changelog ALL DEPENDS ${changelog})

# A Debian package of the install component COMPONENT, with its copyright
# and changelog in its own documents' folder, as Debian has each package.
# DESCRIPTION's first line is the summary.
macro(debian_package component package section description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${description}")
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endmacro()

set(about "The exact results of a 16-bit fixed-point AltiVec routine that converts
8-bit RGB to 8-bit Y, Cb and Cr (BT.601, limited range), on every processor,
at vector speed.")
debian_package(library librgb2ycbcr1 libs "RGB to Y, Cb and Cr with the AltiVec routine's exact results
${about}
.
This package holds the shared library.")
debian_package(dev librgb2ycbcr-dev libdevel "RGB to Y, Cb and Cr with the AltiVec routine's exact results - development files
${about}
.
This package holds the C and C++ headers, the static library, and the
CMake and pkg-config files to build against the library.")
debian_package(command rgb2ycbcr graphics "converts RGB pictures and frame streams to Y, Cb and Cr
${about}
.
This package holds the command, which reads Netpbm, PNG, JPEG and bare RGB,
one picture or a stream of frames, and writes y4m, bare planes or the
routine's blocks.")
if(TARGET gstrgb2ycbcr)
  debian_package(gstreamer gstreamer1.0-rgb2ycbcr libs "GStreamer plugin: RGB to Y444 with the AltiVec routine's exact results
${about}
.
This package holds the GStreamer plugin with the element rgb2ycbcr, which
converts packed RGB (RGB, BGR and their four-byte forms with alpha or
padding) to Y444 frames, BT.601 limited range.")
endif()
if(TARGET rgb2ycbcr_python)
  debian_package(python python3-rgb2ycbcr python "RGB to Y, Cb and Cr with the AltiVec routine's exact results - Python 3
${about}
.
This package holds the Python 3 module rgb2ycbcr, which converts numpy arrays
and buffers of frames, and maps the conversion over Dask arrays.")
  # The module is built for one interpreter's ABI, and carries the library
  # statically.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${python_version}~), python3 (<< ${python_next_version}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
endif()
# The shared library needs ldconfig run through its trigger, and through
# nothing else.  Its shlibs file is written here, not generated by CPack,
# which would warn of every plugin and module without a soname.
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/drop-ldconfig-calls.cmake)
set(CPACK_COMPONENT_DEV_DEPENDS library)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_PACKAGE_NAME rgb2ycbcr)
set(CPACK_PACKAGE_VENDOR "the rgb2ycbcr developers")
set(CPACK_PACKAGE_CONTACT "rgb2ycbcr developers <rgb2ycbcr@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
