#!/usr/bin/env bash
# How an engine library with its editor open fares in a host whose address space is limited
# (RLIMIT_AS): for each limit, the command-line host of the plain build loads the synth, restores a
# playing patch, opens the editor on DISPLAY while a note sounds, and closes. Prints one line per
# limit: runs that ended normally, runs the library refused (an instance or editor it could not
# make), runs the host's own X connection ended, and runs ended by a signal.
# A measurement, not a test: how far a process gets under a limit depends on the machine's
# libraries, fonts and X server.
#
#   bench/address_space/run_limits.sh [BUILD-DIR] [RUNS] [LIMIT-MB ...]
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
runs="${2:-5}"
shift $(( $# > 2 ? 2 : $# ))
limits=("$@")
[ ${#limits[@]} -eq 0 ] && limits=(100 150 200 250 300 350 400)
host="$build/tools/vst2_host/qv-vst2-host"
synth="$build/product_common/vst2/Quorvelander DT-5 Synth.so"
patch=resources/patches/rack-demo.qvpatch
if [ ! -x "$host" ] || [ ! -f "$synth" ]; then
  echo "build the host and the synth first: cmake --build $build --target qv-vst2-host quorvelander_zo5_synth_vst" >&2
  exit 2
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "needs DISPLAY (run under xvfb-run -a)" >&2
  exit 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%8s %6s %8s %10s %8s\n' "limit" "ended" "refused" "host's X" "signal"
for mb in "${limits[@]}"; do
  ended=0 refused=0 lostx=0 signalled=0
  for ((i = 0; i < runs; ++i)); do
    prlimit --as=$((mb * 1024 * 1024)) "$host" "$synth" --load-chunk "$patch" --note 0:60:100:40000 \
      --frames 88200 --out "$scratch/out.wav" --editor-screenshot "$scratch/shot.png" --editor-seconds 2 \
      >"$scratch/log" 2>&1
    status=$?
    if [ $status -eq 0 ]; then ended=$((ended + 1))
    elif [ $status -ge 128 ]; then signalled=$((signalled + 1))
    elif grep -q "XIO:  fatal IO error" "$scratch/log"; then lostx=$((lostx + 1))
    else refused=$((refused + 1))
    fi
  done
  printf '%5s MB %6d %8d %10d %8d\n' "$mb" "$ended" "$refused" "$lostx" "$signalled"
done
