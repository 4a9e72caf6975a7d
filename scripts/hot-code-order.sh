#!/usr/bin/env bash
# Measures which functions of the synth engine library the audio thread runs block after block
# (an idle instance, one held note, a held chord: the peer bench's runs under callgrind) and
# writes them, hottest first, to cmake/hot_code_order.txt, from which cmake/HotCode.cmake lays
# them out side by side. Run it after changing the per-block code paths, then rebuild; commit
# the list with the change.
# Usage: scripts/hot-code-order.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
list=cmake/hot_code_order.txt
# A function counts when it ran at least this many instructions over the three runs: what runs
# once per host call or more, not what only ran while instances opened or woke.
min_instructions=1000

scripts/install-deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target qv_peer_bench "Quorvelander DT-5 Synth.so"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for run in BM_IdleBackToBack BM_HeldNoteOurs BM_HeldChordAndVoiceCost; do
  echo "measuring $run"
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$run.%p" \
    --toggle-collect='_ZN16AudioEffectEntry16processReplacing*' \
    "$build/bench/qv_peer_bench" --peer=/nonexistent --benchmark_filter="^$run" --repetitions=1 \
    >/dev/null 2>&1
done

{
  echo "# Functions of the synth engine library that run in every engine block, hottest first:"
  echo "# written by scripts/hot-code-order.sh, read by cmake/HotCode.cmake."
  for profile in "$work"/*; do callgrind_annotate --threshold=100 "$profile" 2>/dev/null; done |
    awk -v min="$min_instructions" '
      / Synth\.so\]$/ {
        ir = $1; gsub(",", "", ir)
        line = $0
        sub(/^ *[0-9,]+ \([ 0-9.%]+\) +/, "", line)
        sub(/ \[[^[]*\]$/, "", line)
        name = substr(line, index(line, ":") + 1)
        sub(/'"'"'[0-9]+$/, "", name)   # callgrind marks recursion levels with a quote
        # Thunks share their target'"'"'s section, so the linker cannot place them by name.
        if (name ~ /^[A-Za-z_][A-Za-z0-9_.$]*$/ && name !~ /^_ZT[hvc]/) sum[name] += ir
      }
      END { for (name in sum) if (sum[name] >= min) print sum[name], name }' |
    sort -k1,1nr -k2 | cut -d" " -f2
} > "$list.new"
# A profile that lost the library's names (a failed run, code the profiler could not place)
# yields a handful of functions: keep the old list rather than write that over it.
found="$(grep -vc '^#' "$list.new" || true)"
if [ "$found" -lt 50 ]; then
  rm -f "$list.new"
  echo "only $found functions measured: $list is left as it was" >&2
  exit 1
fi
mv "$list.new" "$list"
echo "$found functions in $list"
