# SPDX-License-Identifier: MIT
# Installs the library, its headers, the program and its manual page, a CMake
# package and a pkg-config file. An engine-only build (QORV_BUILD_FRONTEND=OFF)
# installs neither the front end's header nor a jsoncpp requirement.
include(CMakePackageConfigHelpers)

install(TARGETS qorvmustache EXPORT qorvmustacheTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY engine/qorvmustache DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
if(QORV_BUILD_FRONTEND)
  install(DIRECTORY include/qorvmustache DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.hpp")
endif()

if(TARGET qorvmustache_tool)
  install(TARGETS qorvmustache_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/qorvmustache.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(QORV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorvmustache)
# The front end's functions take jsoncpp values: its users need jsoncpp too.
set(QORV_CONFIG_DEPENDENCIES "")
if(QORV_BUILD_FRONTEND)
  set(QORV_CONFIG_DEPENDENCIES [=[
include(${CMAKE_CURRENT_LIST_DIR}/QorvFindJsonCpp.cmake)
if(DEFINED qorvmustache_FOUND AND NOT qorvmustache_FOUND)
  return()
endif()
]=])
endif()
install(EXPORT qorvmustacheTargets NAMESPACE qorvmustache:: DESTINATION ${QORV_CMAKE_DIR})
configure_package_config_file(cmake/qorvmustacheConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorvmustacheConfig.cmake INSTALL_DESTINATION ${QORV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorvmustacheConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
set(qorv_config_files ${PROJECT_BINARY_DIR}/qorvmustacheConfig.cmake
                      ${PROJECT_BINARY_DIR}/qorvmustacheConfigVersion.cmake)
if(QORV_BUILD_FRONTEND)
  list(APPEND qorv_config_files ${PROJECT_SOURCE_DIR}/cmake/QorvFindJsonCpp.cmake)
endif()
install(FILES ${qorv_config_files} DESTINATION ${QORV_CMAKE_DIR})

# The .pc file holds absolute paths: sysroot-aware pkg-config tools prepend the
# sysroot to them exactly once, where a ${pcfiledir}-relative prefix would get
# it twice from freedesktop pkg-config. It is written when installing, so that
# `cmake --install --prefix DIR` gets DIR in it.
set(QORV_PC_REQUIRES "")
if(QORV_BUILD_FRONTEND)
  set(QORV_PC_REQUIRES "Requires: jsoncpp")
endif()
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(QORV_PC_REQUIRES \"${QORV_PC_REQUIRES}\")
  set(QORV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(QORV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QORV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  foreach(dir QORV_PC_LIBDIR QORV_PC_INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${\${dir}}\")
      set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
    endif()
  endforeach()
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/qorvmustache.pc.in\" \"${PROJECT_BINARY_DIR}/pc/qorvmustache.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/pc/qorvmustache.pc\" DESTINATION \"\${QORV_PC_LIBDIR}/pkgconfig\")
")
