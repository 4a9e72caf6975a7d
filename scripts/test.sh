#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [--asan|--tsan|--fuzz]   (build folders: build/, build-asan/, build-tsan/)
#   --asan  everything under AddressSanitizer and UndefinedBehaviorSanitizer
#   --tsan  the engine's cross-thread tests, the visualizers' and spectrum capture's stresses and
#           the panels' reads of every module type while blocks run, and the synth controller under
#           host threads in their own orders, the scripts' locale per thread, and two libraries'
#           X error handlers joining and leaving one chain on two threads, and the host's X connection
#           and the plug-in's lost at once on two threads, under ThreadSanitizer
#   --fuzz  the random-input tests of the patch reader and loader, the visualizers' stress, the
#           spectrum capture and its stress, the editor's open/close cycles while audio runs, the
#           VST3 bundles in our own and JUCE's hosts, the AAX libraries in ours, host sample
#           rates and MIDI bursts at their edges, the VST2 libraries under host threads and call
#           orders, texts that are not UTF-8 on their way into the GUI framework, damaged
#           installs in each format, the X error handlers' chain with the real engines, fifty
#           host unloads of the engine libraries, fifty hosts that exit with editors open, and
#           the VST3 and AAX libraries whose static set-up fails as they load, and the editor's
#           racks built while allocations fail, under the address sanitizers
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

mode="${1:-}"
dir=build
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$mode" in
  "") ;;
  --asan) dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address -DQV_BUILD_BENCH=OFF) ;;
  --fuzz) dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address -DQV_BUILD_BENCH=OFF) ;;
  --tsan) dir=build-tsan; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [--asan|--tsan|--fuzz]" >&2; exit 2 ;;
esac

export CCACHE_SLOPPINESS=time_macros
# Leaks that a statically linked library keeps to itself at the process's end are not ours.
if [ "$mode" = "--asan" ] || [ "$mode" = "--fuzz" ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_fontconfig.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
if [ "$mode" = "--tsan" ]; then
  export TSAN_OPTIONS="suppressions=$PWD/tests/support/tsan_libx11.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
fi
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
if [ "$mode" = "--tsan" ]; then
  cmake --build "$dir" -j "$jobs" --target core_tests lua_tests modules_tests gui_tests
elif [ "$mode" = "--fuzz" ]; then
  cmake --build "$dir" -j "$jobs" --target core_tests modules_tests gui_tests editor_tests plugin_tests plugin_unload_tests allocation_fault_tests rack_build_fault_tests whole_load_fault_tests vst3_whole_state_fault_tests exit_with_editors_tests vst3_tests vst3_juce_host aax_tests adapters_tests
else
  cmake --build "$dir" -j "$jobs"
fi
if [ "$mode" = "--tsan" ]; then
  # The cross-thread tests of the engine (the stores into module words from another thread while
  # blocks run among them, the panels' reads of what blocks write, the controller under host
  # threads in their own orders); the rest adds nothing under this sanitizer.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 -R 'Realtime|StateTest|Threads|Saver|SynthControllerStress|AudioDiagnostics|VisualizerStress|^SpectrumStress\.|^SharedInputStep\.StoresFromAnotherThread|^PanelReadsStress\.|^HostThreadOrders\.|^ThreadLocale\.|^ScriptsLocale\.|^XErrorChainTest\.|^XConnectionLoss\.'
  # The 30-second stress of audio slices, preset restores, host automation and injected MIDI.
  "$dir/tests/lua_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='SynthControllerStress.DISABLED_AudioChunksAutomationAndInjectedMidiAtOnceForThirtySeconds'
elif [ "$mode" = "--fuzz" ]; then
  # One at a time: the editors under this sanitizer are slow, and two of them starting together
  # on a two-core machine may race for a free X display.
  fuzz_tests=(
    'RandomPatchText'
    'BrokenPatches'
    'VisualizerStress'
    'LlonRoundTrip'
    'LlonDepth'
    'LlonRead'
    '^Spectrum(Stress|Capture)\.'
    '^Editor'
    '^FakeEngineAdapter'
    '^RealEngineBundles'
    '^Vst3(BundleLibrary|AdapterWithoutEngine|JuceHost|InstallFaults)'
    '^FakeEngineAax'
    '^RealEngineAax'
    '^(Aax)?InstallFaults\.'
    '^AaxLibrary'
    '^(FileCopy|WholeFile|PrivateFolder|Registry(Path|StandIn)|SharedEngineLibrary|Vst2Proxy|FakeEngineInstalled)\.'
    '^HostEdges\.'
    '^HostOrders\.'
    '^VoicePatch\.(HostMidiBursts|MidiOverflow)'
    '^MidiRoadCarry\.'
    '^JuceText\.'
    '^XErrorChain'
    '^EngineUnload\.'
    '^ExitWithEditors\.'
    '^EachPhase/AllocationFaults\.'
    '^(RackBuildFaults|NewImageFaults|LlonReadFaults)\.'
    '^EachCall/WholeLoadFaults\.'
    '^EachBundle/Vst3WholeStateFaults\.'
    '^(Vst3|Aax)StaticSetUp\.'
  )
  # More exits, and more of each phase's allocations failed, than in the plain run.
  # Each host of the load and entry phases also makes a second instance that loads and plays a
  # patch, which under this sanitizer costs more than the failed phase itself: 100 keeps the stage
  # within the two-core time the CI run has (200 took 118 s for the synth's load phase alone on
  # eight cores).
  export QV_ALLOCATION_SWEEP_RUNS="${QV_ALLOCATION_SWEEP_RUNS:-100}"
  export QV_WHOLE_LOAD_SWEEP_RUNS="${QV_WHOLE_LOAD_SWEEP_RUNS:-300}"
  export QV_EXIT_ROUNDS="${QV_EXIT_ROUNDS:-50}"
  ctest --test-dir "$dir" -j 1 --output-on-failure --timeout 600 -R "$(IFS="|"; echo "${fuzz_tests[*]}")"
else
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
fi
