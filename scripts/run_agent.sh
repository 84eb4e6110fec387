#!/usr/bin/env bash
# Installs the Debian packages the build needs when some are missing, builds
# movrik_agentd and runs it in the foreground on conf/movrik_agentd.conf (or on the
# configuration file given as the first argument). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

conf="${1:-conf/movrik_agentd.conf}"
build=build/run

bash scripts/install_packages.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

exec "$build/movrik_agentd" -f -c "$conf"
