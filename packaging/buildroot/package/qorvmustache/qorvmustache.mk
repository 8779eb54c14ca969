# SPDX-License-Identifier: MIT
################################################################################
#
# qorvmustache
#
################################################################################
# SPDX-License-Identifier: MIT

QORVMUSTACHE_VERSION = 6.1.0
# A local checkout by default; a tree that fetches sets QORVMUSTACHE_SITE and
# QORVMUSTACHE_SITE_METHOD (git) in its own configuration instead.
QORVMUSTACHE_SITE ?= $(BR2_EXTERNAL_QORVMUSTACHE_PATH)/../..
QORVMUSTACHE_SITE_METHOD ?= local
QORVMUSTACHE_LICENSE = MIT
QORVMUSTACHE_LICENSE_FILES = LICENSE
QORVMUSTACHE_INSTALL_STAGING = YES

# pkg-cmake passes BUILD_TESTING=OFF and BUILD_SHARED_LIBS (OFF for
# BR2_STATIC_LIBS); the tests run in the project's CI under qemu-ppc.
ifeq ($(BR2_PACKAGE_QORVMUSTACHE_FRONTEND),y)
QORVMUSTACHE_DEPENDENCIES += jsoncpp boost
QORVMUSTACHE_CONF_OPTS += -DQORV_BUILD_FRONTEND=ON
else
QORVMUSTACHE_CONF_OPTS += -DQORV_BUILD_FRONTEND=OFF
endif

ifeq ($(BR2_PACKAGE_QORVMUSTACHE_PROGRAM),y)
QORVMUSTACHE_CONF_OPTS += -DQORV_BUILD_TOOL=ON
else
QORVMUSTACHE_CONF_OPTS += -DQORV_BUILD_TOOL=OFF
endif

$(eval $(cmake-package))
