# SPDX-License-Identifier: MIT
# Cross build for 32-bit big-endian PowerPC Linux with Debian's cross compiler
# (package g++-powerpc-linux-gnu). Target programs run on the build host under
# user-mode emulation (qemu-ppc from package qemu-user), so ctest runs the tests.
#
#   cmake -S . -B build/ppc --toolchain cmake/toolchains/powerpc-linux-gnu.cmake
#
# A target sysroot (for instance one holding the target's jsoncpp) is used with
# -DCMAKE_SYSROOT=<dir>; libraries, headers and packages are then searched for
# there and in the cross toolchain's own tree, never on the host.
# -DCMAKE_CROSSCOMPILING_EMULATOR=<command> replaces the emulator, and
# -DQORV_PPC_RUNTIME=<dir> the tree from which qemu-ppc loads the target's
# dynamic loader and shared libraries (by default the cross toolchain's).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# Where Debian's cross packages put the target's libc, libstdc++ and loader.
set(QORV_PPC_RUNTIME /usr/powerpc-linux-gnu CACHE PATH "Target runtime tree that qemu-ppc loads libraries from")

# CMAKE_SYSROOT, when the user gives one, is searched first by CMake itself.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime tree goes to qemu-ppc through QEMU_LD_PREFIX, its `-L` option in
# the environment: tests that run a program through `cmake -P` pass the
# emulator on its command line, and cmake would take a `-L` there for its own.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QORV_QEMU_PPC NAMES qemu-ppc qemu-ppc-static)
  if(QORV_QEMU_PPC)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_LD_PREFIX=${QORV_PPC_RUNTIME} ${QORV_QEMU_PPC}
        CACHE STRING "Runs target programs on the build host")
  else()
    message(WARNING "qemu-ppc not found (Debian package qemu-user): target programs cannot run on this host")
  endif()
endif()
