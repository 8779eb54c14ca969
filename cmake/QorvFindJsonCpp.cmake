# SPDX-License-Identifier: MIT
# Provides the imported target JsonCpp::JsonCpp, from jsoncpp's CMake package
# when there is one (Debian, Yocto) and otherwise from its pkg-config file
# (Buildroot builds jsoncpp with meson, which installs only jsoncpp.pc).
# Used by our own build and by the installed qorvmustacheConfig.cmake.
#
# Debian's jsoncpp config fails when it is loaded twice in one scope (it
# re-creates JsonCpp::JsonCpp), hence the guards.
if(NOT TARGET JsonCpp::JsonCpp)
  find_package(jsoncpp CONFIG QUIET)
endif()
if(NOT TARGET JsonCpp::JsonCpp)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QORV_JSONCPP QUIET IMPORTED_TARGET jsoncpp)
  endif()
  if(TARGET PkgConfig::QORV_JSONCPP)
    add_library(JsonCpp::JsonCpp INTERFACE IMPORTED)
    target_link_libraries(JsonCpp::JsonCpp INTERFACE PkgConfig::QORV_JSONCPP)
  endif()
endif()
if(NOT TARGET JsonCpp::JsonCpp)
  set(qorv_jsoncpp_message "jsoncpp was found neither as a CMake package (jsoncppConfig.cmake) nor through pkg-config (jsoncpp.pc)")
  if(CMAKE_FIND_PACKAGE_NAME)
    # Called from our package config: find_package reports the failure.
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "${qorv_jsoncpp_message}")
  else()
    message(FATAL_ERROR "${qorv_jsoncpp_message}; set jsoncpp_DIR or PKG_CONFIG_PATH, or build the engine alone with -DQORV_BUILD_FRONTEND=OFF")
  endif()
endif()
