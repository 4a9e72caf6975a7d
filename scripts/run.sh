#!/usr/bin/env bash
# Builds the engine and runs it. Until the plug-in libraries exist this runs the engine
# benchmarks (a patch of 100 modules at 1 and 16 voices, and queued edits).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qv_bench
./build/bench/qv_bench "$@"
