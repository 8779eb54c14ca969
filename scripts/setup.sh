#!/usr/bin/env bash
# Installs what building and testing libqorvmustache needs on Debian 12.
# Idempotent: packages already present are left as they are.
set -euo pipefail
packages=(cmake g++ make pkg-config libjsoncpp-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
