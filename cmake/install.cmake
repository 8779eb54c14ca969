# SPDX-License-Identifier: MIT
# Installs the library, its headers, the program and the manual pages, the
# template documentation, a CMake package and pkg-config files.
#
# The full build installs libqorvmustache, exported as qorvmustache::qorvmustache
# and described by qorvmustache.pc, and also qorvmustache::engine and
# qorvmustache-engine.pc, which point at the same library. An engine-only build
# (QORV_BUILD_FRONTEND=OFF) installs libqorvmustache-engine, exported as
# qorvmustache::engine with qorvmustache-engine.pc only, and neither the front
# end's header nor a jsoncpp requirement. A consumer of the engine alone thus
# builds against either, and a program built against the full library never
# finds the engine-only one under its soname.
include(CMakePackageConfigHelpers)

set(qorv_export_targets qorvmustache)
if(QORV_BUILD_FRONTEND)
  add_library(qorvmustache_engine INTERFACE)
  target_link_libraries(qorvmustache_engine INTERFACE qorvmustache)
  set_target_properties(qorvmustache_engine PROPERTIES EXPORT_NAME engine)
  list(APPEND qorv_export_targets qorvmustache_engine)
else()
  set_target_properties(qorvmustache PROPERTIES EXPORT_NAME engine)
endif()
install(TARGETS ${qorv_export_targets} EXPORT qorvmustacheTargets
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
  install(FILES docs/qorvmustache.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
endif()
# The template language (qorvmustache(5) as Markdown) and the engine's guide.
install(FILES docs/templates.md docs/engine.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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

# The .pc files hold absolute paths: sysroot-aware pkg-config tools prepend the
# sysroot to them exactly once, where a ${pcfiledir}-relative prefix would get
# it twice from freedesktop pkg-config. They are written when installing, so
# that `cmake --install --prefix DIR` gets DIR in them. The engine's file gives
# the library of this build: the full one or the engine alone.
set(qorv_pc_files qorvmustache-engine)
set(qorv_pc_description_qorvmustache-engine "Mustache template engine")
set(qorv_pc_requires_qorvmustache-engine "")
if(QORV_BUILD_FRONTEND)
  list(APPEND qorv_pc_files qorvmustache)
  set(qorv_pc_description_qorvmustache "Mustache templates rendered from JSON documents")
  set(qorv_pc_requires_qorvmustache "Requires: jsoncpp")
  # The full library needs jsoncpp: a static link of the engine alone too.
  set(qorv_pc_requires_qorvmustache-engine "Requires.private: jsoncpp")
endif()
foreach(pc IN LISTS qorv_pc_files)
  install(CODE "
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(QORV_PC_NAME \"${pc}\")
    set(QORV_PC_DESCRIPTION \"${qorv_pc_description_${pc}}\")
    set(QORV_PC_REQUIRES \"${qorv_pc_requires_${pc}}\")
    set(QORV_PC_LIBRARY \"${qorv_library_name}\")
    set(QORV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(QORV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(QORV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    foreach(dir QORV_PC_LIBDIR QORV_PC_INCLUDEDIR)
      if(NOT IS_ABSOLUTE \"\${\${dir}}\")
        set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
      endif()
    endforeach()
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/qorvmustache.pc.in\" \"${PROJECT_BINARY_DIR}/pc/${pc}.pc\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/pc/${pc}.pc\" DESTINATION \"\${QORV_PC_LIBDIR}/pkgconfig\")
  ")
endforeach()
