# Read by cpack before it packs: a Debian package installs under /usr, with
# the multiarch library folder that only a tree configured for /usr has.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "a Debian package is made from a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
    "(this one has ${CPACK_PACKAGING_INSTALL_PREFIX}); ./run package makes one")
endif()
