# Installs the library, its headers, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS qorvmustache EXPORT qorvmustacheTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY engine/qorvmustache include/qorvmustache
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")

set(QORV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorvmustache)
install(EXPORT qorvmustacheTargets NAMESPACE qorvmustache:: DESTINATION ${QORV_CMAKE_DIR})
configure_package_config_file(cmake/qorvmustacheConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorvmustacheConfig.cmake INSTALL_DESTINATION ${QORV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorvmustacheConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorvmustacheConfig.cmake ${PROJECT_BINARY_DIR}/qorvmustacheConfigVersion.cmake
  DESTINATION ${QORV_CMAKE_DIR})

# The prefix is found from where the .pc file lies, so that an install with
# `cmake --install --prefix` elsewhere stays correct.
file(RELATIVE_PATH QORV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(QORV_PC_PREFIX "\${pcfiledir}/${QORV_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QORV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(QORV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QORV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QORV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/qorvmustache.pc.in ${PROJECT_BINARY_DIR}/qorvmustache.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorvmustache.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
