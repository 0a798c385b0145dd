# The CMake package of an installed ORLA: `find_package(orla)` in another project gives every
# library module as orla::<module> (orla::geometry, orla::Network, ...), with its headers below
# include/orla/ and its dependencies found again; orla_NETWORKS_DIR names the shipped networks.
include(CMakePackageConfigHelpers)

set(ORLA_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/orla")
set(ORLA_NETWORKS_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/orla/Networks")
install(EXPORT orlaTargets NAMESPACE orla:: FILE orlaTargets.cmake
        DESTINATION "${ORLA_PACKAGE_DIR}")
# Dependencies of the modules beyond the three every build has.
set(ORLA_EXTRA_DEPENDENCIES "")
foreach(_dep PNG ZLIB Freetype)
  if(TARGET ${_dep}::${_dep})
    string(APPEND ORLA_EXTRA_DEPENDENCIES "find_dependency(${_dep})\n")
  endif()
endforeach()
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/orlaConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/orlaConfig.cmake"
  INSTALL_DESTINATION "${ORLA_PACKAGE_DIR}"
  PATH_VARS ORLA_NETWORKS_INSTALL_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/orlaConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/orlaConfig.cmake" "${PROJECT_BINARY_DIR}/orlaConfigVersion.cmake"
        DESTINATION "${ORLA_PACKAGE_DIR}")
