# What an install holds beside the libraries, headers and command: a CMake
# package (find_package(rgb2ycbcr) gives rgb2ycbcr::rgb2ycbcr), a
# pkg-config file, the package's documents; and a Debian package of it all
# (cpack -G DEB in the build).
include(CMakePackageConfigHelpers)
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rgb2ycbcr)
install(EXPORT rgb2ycbcr-targets NAMESPACE rgb2ycbcr:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rgb2ycbcr-config.cmake.in
                              ${CMAKE_BINARY_DIR}/rgb2ycbcr-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/rgb2ycbcr-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/rgb2ycbcr-config.cmake ${CMAKE_BINARY_DIR}/rgb2ycbcr-config-version.cmake
        DESTINATION ${package_dir})

# The pkg-config file finds the install from its own place, wherever the
# install's prefix is.
file(RELATIVE_PATH pkgconfig_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/rgb2ycbcr.pc.in ${CMAKE_BINARY_DIR}/rgb2ycbcr.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rgb2ycbcr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
                   COMMAND gzip -9n < ${CMAKE_CURRENT_LIST_DIR}/changelog > ${changelog}
                   DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog)
add_custom_target(changelog ALL DEPENDS ${changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rgb2ycbcr)
set(CPACK_PACKAGE_VENDOR "the rgb2ycbcr developers")
set(CPACK_PACKAGE_CONTACT "rgb2ycbcr developers <rgb2ycbcr@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RGB to Y, Cb and Cr with the AltiVec routine's exact fixed-point results")
set(CPACK_PACKAGE_DESCRIPTION
    "A library (C and C++, static and shared) and a command that convert 8-bit RGB
pictures and streams of frames to 8-bit Y, Cb and Cr (BT.601, limited range)
with the exact results of a 16-bit fixed-point AltiVec routine, on every
processor, at vector speed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared library in /usr/lib needs ldconfig run through its trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
include(CPack)
