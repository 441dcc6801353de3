#!/usr/bin/env bash
# The main job: sets up what is missing, builds the Windows programs and
# starts the simulated program under Wine. Until the simulated program
# exists this builds the product and runs what there is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)"
echo "demo: built the win32 product in build/win32"
