# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_QORVMUSTACHE_PATH)/package/*/*.mk))
