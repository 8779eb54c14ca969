#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing libqorvmustache needs on Debian 12.
# Idempotent: packages already present are left as they are.
set -euo pipefail
"$(dirname "$0")/install-packages.sh" cmake g++ make pkg-config libjsoncpp-dev libboost-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libyaml-dev
