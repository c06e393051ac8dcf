#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exit status non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
kalibrix_install_missing
kalibrix_configure build RelWithDebInfo
cmake --build build -j "$(nproc)"
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
