# What a host author and a packager build on: the host libraries as a CMake
# package (find_package(ozu)) and a pkg-config file, the man pages, the docs,
# the licence as the copyright file, and a Debian package (cpack -G DEB).
include(CMakePackageConfigHelpers)

# Debian's name of the package, which names its documentation folder too.
set(OZU_PACKAGE_NAME ozu)
set(OZU_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${OZU_PACKAGE_NAME}")

# The Debian package with the headers of the Lua this tree is built for.
if(OZU_HOST_LUA STREQUAL "luajit")
  set(OZU_LUA_DEV_PACKAGE libluajit-5.1-dev)
else()
  set(OZU_LUA_DEV_PACKAGE liblua5.1-0-dev)
endif()

set(OZU_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ozu")
install(EXPORT ozuTargets NAMESPACE ozu:: DESTINATION ${OZU_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/ozuConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ozuConfig.cmake
  INSTALL_DESTINATION ${OZU_CMAKE_PACKAGE_DIR}
  PATH_VARS OZU_PLUGIN_DIR OZU_LIB_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ozuConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ozuConfig.cmake ${PROJECT_BINARY_DIR}/package/ozuConfigVersion.cmake
  DESTINATION ${OZU_CMAKE_PACKAGE_DIR})

# In the folder where pkg-config looks (LIB/pkgconfig), naming the private
# library folder.
file(RELATIVE_PATH OZU_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/ozu.pc.in ${PROJECT_BINARY_DIR}/package/ozu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ozu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The release in NEWS (a changelog in Debian's format) must be this one:
# the package's changelog says what the package is.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS OZU_NEWS_FIRST LIMIT_COUNT 1)
if(NOT OZU_NEWS_FIRST MATCHES "^${OZU_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "NEWS starts with \"${OZU_NEWS_FIRST}\": its first entry must be release ${PROJECT_VERSION}")
endif()

# Man pages and the changelog compressed as Debian ships them: gzip -9n,
# no name or time stamp inside, so every build makes the same bytes.
find_program(OZU_GZIP gzip REQUIRED)
file(GLOB OZU_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
set(OZU_COMPRESSED)
function(ozu_gzip source target)
  set(out ${PROJECT_BINARY_DIR}/package/gz/${target})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}
    COMMAND ${OZU_GZIP} -9nf ${out}
    DEPENDS ${source} VERBATIM)
  set(OZU_COMPRESSED ${OZU_COMPRESSED} ${out}.gz PARENT_SCOPE)
endfunction()
foreach(page ${OZU_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  ozu_gzip(${page} ${name})
  install(FILES ${PROJECT_BINARY_DIR}/package/gz/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
ozu_gzip(${PROJECT_SOURCE_DIR}/NEWS changelog)
add_custom_target(ozu_compressed_docs ALL DEPENDS ${OZU_COMPRESSED})

install(FILES ${PROJECT_BINARY_DIR}/package/gz/changelog.gz DESTINATION ${OZU_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${OZU_DOC_DIR} RENAME copyright)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${OZU_DOC_DIR}/examples
  PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/embedding.md ${PROJECT_SOURCE_DIR}/docs/host.md
  DESTINATION ${OZU_DOC_DIR})

# cpack -G DEB (./run package): one package with the programs, the plug-in,
# the host libraries, the headers and CMake/pkg-config files, man pages and
# docs. Built from a tree configured with CMAKE_INSTALL_PREFIX=/usr, so the
# library folder is Debian's multiarch one.
set(OZU_PACKAGE_MAINTAINER "the libozu_BMP developers <libozu-bmp@example.org>"
  CACHE STRING "Maintainer of the Debian package (name <address>)")
set(CPACK_PACKAGE_NAME ${OZU_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "the libozu_BMP developers")
set(CPACK_PACKAGE_CONTACT ${OZU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BMP image plug-in for the ozu Lua 5.1 script host")
# The long description, under the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "libozu_BMP reads Windows and OS/2 BMP files (1 to 64 bits per pixel,
uncompressed, RLE and bit fields) into image buffers and writes 1-, 8- and
24-bit files, as the Lua functions IsBMP, FromBMP and ToBMP.

This package holds the plug-in, the reference host ozu-host that runs Lua
scripts with it, ozu-cancel, which stops a running call, the host's
image-buffer and log libraries, and the headers, CMake package and
pkg-config file to build a host of one's own.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Run-time dependencies from the binaries, our own libraries found in their
# private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${OZU_LUA_DEV_PACKAGE}, liblog4cplus-dev, libboost-dev, pkg-config")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package/CPackProjectConfig.cmake)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
