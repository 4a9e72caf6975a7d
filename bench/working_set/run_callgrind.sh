#!/bin/sh
# The data cache lines one host block touches per voice, eight notes held, counted by
# callgrind's cache simulator: run_callgrind.sh BUILD_DIR [SMALL_MODULES] [LARGE_MODULES]
# The probe plays patches of both sizes; the lines the larger one touches beyond the smaller one,
# over the eight voices of each module it adds, are what a voice costs (the patch's own modules,
# the engine and the host block are the same in both). Each run's callgrind file is kept in the
# working directory (callgrind_annotate shows which code touched each line first).
set -e
build=${1:?build directory}
small=${2:-60}
large=${3:-120}
lines() {
    valgrind --tool=callgrind --instr-atstart=no --cache-sim=yes --LL=268435456,16,64 --dump-instr=yes \
        --callgrind-out-file="callgrind.working_set.$1" "$build/bench/qv_voice_working_set" "$1" 1 2>&1 |
        sed -n 's/.*LLd misses: *\([0-9,]*\).*/\1/p' | tr -d ,
}
a=$(lines "$small")
b=$(lines "$large")
echo "lines touched by one host block: $a at $small modules, $b at $large modules"
echo "per voice: $(( (b - a) * 64 / ((large - small) * 8) )) bytes"
