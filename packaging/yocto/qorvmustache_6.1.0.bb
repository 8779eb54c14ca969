# SPDX-License-Identifier: MIT
SUMMARY = "Mustache templates rendered from JSON documents"
DESCRIPTION = "libqorvmustache renders Mustache template files with jsoncpp \
documents as their data, and exports its template engine; the qorvmustache \
program renders or checks templates from the command line."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=f2acf7363c47a40eacd48a4ff198028d"

# Where the sources come from is the layer's choice: SRC_URI and SRCREV in a
# .bbappend (git fetcher, sources in ${WORKDIR}/git), or a checkout built with
# externalsrc (packaging/yocto/README.md).
S = "${WORKDIR}/git"

inherit cmake pkgconfig

# frontend: RenderMustacheToStream/RenderMustacheToFile (jsoncpp, Boost headers),
# in libqorvmustache.so.6; without it the library is the template engine alone,
# libqorvmustache-engine.so.6 (a soname of its own, so that a program built
# against the full library never loads it). Both provide the CMake target
# qorvmustache::engine and qorvmustache-engine.pc.
# program: the qorvmustache command-line program and its manual pages.
PACKAGECONFIG ??= "frontend program"
PACKAGECONFIG[frontend] = "-DQORV_BUILD_FRONTEND=ON,-DQORV_BUILD_FRONTEND=OFF,jsoncpp boost"
PACKAGECONFIG[program] = "-DQORV_BUILD_TOOL=ON,-DQORV_BUILD_TOOL=OFF"
# The program's optional YAML data source becomes PACKAGECONFIG[yaml] here,
# with its CMake switch and its library (libyaml or libfyaml) in DEPENDS.

# The tests need GoogleTest and a way to run target programs; they run in the
# project's own CI under qemu-ppc, not in the image build.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"

PACKAGES =+ "${PN}-bin"
FILES:${PN}-bin = "${bindir}/qorvmustache"
RDEPENDS:${PN}-bin = "${PN}"
