# What a host author builds on: the host libraries as a CMake package
# (find_package(ozu)) and a pkg-config file, the man pages and the examples.
include(CMakePackageConfigHelpers)

set(OZU_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/ozu")

set(OZU_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ozu")
install(EXPORT ozuTargets NAMESPACE ozu:: DESTINATION ${OZU_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/ozuConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/ozuConfig.cmake
  INSTALL_DESTINATION ${OZU_CMAKE_PACKAGE_DIR}
  PATH_VARS OZU_PLUGIN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ozuConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ozuConfig.cmake ${PROJECT_BINARY_DIR}/package/ozuConfigVersion.cmake
  DESTINATION ${OZU_CMAKE_PACKAGE_DIR})

file(RELATIVE_PATH OZU_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/ozu.pc.in ${PROJECT_BINARY_DIR}/package/ozu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ozu.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/man/ozu-host.1 ${PROJECT_SOURCE_DIR}/docs/man/ozu-cancel.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${OZU_DOC_DIR}/examples
  PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/docs/embedding.md ${PROJECT_SOURCE_DIR}/docs/host.md
  DESTINATION ${OZU_DOC_DIR})
