#!/bin/sh
# The data cache lines one host block touches per voice, eight notes held, counted by
# callgrind's cache simulator: run_callgrind.sh BUILD_DIR [SMALL_MODULES] [LARGE_MODULES]
# The probe plays patches of both sizes; the lines the larger one touches beyond the smaller one,
# over the eight voices of each module it adds, are what a voice costs (the patch's own modules,
# the engine and the host block are the same in both). Each run's callgrind file is kept in the
# working directory (callgrind_annotate shows which code touched each line first).
#
# run_callgrind.sh BUILD_DIR --sweep [first|idle] SIZE... counts the work of one host block at each
# size instead (the sizes run side by side): instructions per module, lines touched per voice, and
# the lines of the whole block, which is what must stay in the caches from one engine block to
# the next. Counted, these do not move with the machine's load as the timed figures do. The block
# is one with eight notes held, or with "first" the first block after the load, or with "idle" a
# block of sleeping voices with Macro 1 automated (BM_PatchSize's three figures).
set -e
build=${1:?build directory}
shift
# run SIZE: one watched host block at SIZE modules; its callgrind summary in callgrind.SIZE.out.
mode=
run() {
    valgrind --tool=callgrind --instr-atstart=no --cache-sim=yes --LL=268435456,16,64 --dump-instr=yes \
        --callgrind-out-file="callgrind.working_set.$1" "$build/bench/qv_voice_working_set" "$1" 1 $mode \
        >"callgrind.$1.out" 2>&1
}
# count SIZE WHAT: a figure of run SIZE's summary (LLd misses, I refs) or the voices it played.
count() {
    case $2 in
    voices) sed -n 's/^modules .* voices \([0-9]*\) .*/\1/p' "callgrind.$1.out" ;;
    *) sed -n "s/.*$2: *\\([0-9,]*\\).*/\\1/p" "callgrind.$1.out" | tr -d , ;;
    esac
}
if [ "$1" = --sweep ]; then
    shift
    case $1 in first | idle) mode=$1; shift ;; esac
    for size in "$@"; do run "$size" & done
    wait
    printf '%8s %7s %22s %16s %15s\n' modules voices instructions/module bytes/voice "block KiB"
    for size in "$@"; do
        lines=$(count "$size" 'LLd misses')
        voices=$(count "$size" voices)
        printf '%8s %7s %22s %16s %15s\n' "$size" "$voices" $(($(count "$size" 'I *refs') / size)) \
            $((lines * 64 / voices)) $((lines * 64 / 1024))
    done
    exit 0
fi
small=${1:-60}
large=${2:-120}
run "$small"
run "$large"
a=$(count "$small" 'LLd misses')
b=$(count "$large" 'LLd misses')
echo "lines touched by one host block: $a at $small modules, $b at $large modules"
echo "per voice: $(( (b - a) * 64 / ((large - small) * 8) )) bytes"
