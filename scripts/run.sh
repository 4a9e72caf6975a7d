#!/usr/bin/env bash
# Builds the engine libraries, installs them into build/demo-install/ and renders a short demo
# with the command-line host: a few notes through the synth into build/demo.wav, then that file
# through the effect into build/demo-effect.wav; then it shows the synth's editor (on the display,
# or on a virtual X server) and writes its screenshot to build/editor.png. With --bench it then
# runs the engine and plug-in benchmarks, and our libraries side by side with a peer synth plug-in.
# Usage: scripts/run.sh [--bench [benchmark options]]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=0
if [ "${1:-}" = "--bench" ]; then
  bench=1
  shift
fi

if [ "$bench" = 1 ]; then scripts/install-deps.sh bench; else scripts/install-deps.sh test; fi
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qv-vst2-host

demo=build/demo-install
PROGRAMFILES="$(pwd)/$demo/Program Files" scripts/install.sh --prefix "$demo/vst" --build-dir build
host=build/tools/vst2_host/qv-vst2-host

# Keyboard pitch into a saw oscillator, its gate opening a VCA into output channel 1.
cat > build/demo-synth.patch <<'EOF'
{
  connections = {
    {100000001, "outPitch", 100000003, "inModularPitch", 0},
    {100000003, "outSaw", 100000004, "inSignal1", 0},
    {100000001, "outGate", 100000004, "inAmplitude1", 0},
    {100000004, "outSignal1", 100000002, "inAudio1", 0},
  },
  racks = {
    {
      contents = {
        {"Module", "MpeMasterMidiToCV", 2, 100000001, "Keyboard", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output", {}, {}, {}},
      },
      size = 0,
    },
    {
      contents = {
        {"Module", "ClassicVCO", 2, 100000003, "Classic VCO", {}, {}, {}},
        {"Module", "VCA2Ch", 1, 100000004, "VCA", {}, {}, {}},
      },
      size = 1,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
}
EOF
# The host's input straight to the output, channel 1 left and channel 2 right.
cat > build/demo-effect.patch <<'EOF'
{
  connections = {
    {100000001, "outAudioLeft", 100000002, "inAudio1", 0},
    {100000001, "outAudioRight", 100000002, "inAudio2", 0},
  },
  racks = {
    {
      contents = {
        {"Module", "StereoAudioIn", 1, 100000001, "Input", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output",
         {inChannelPan1 = {-5, 1, 1, 1, 1}, inChannelPan2 = {5, 1, 1, 1, 1}}, {}, {}},
      },
      size = 0,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
}
EOF

"$host" "$demo/vst/Quorvelander DT-5 Synth.so" --rate 44100 --frames 88200 --load-chunk build/demo-synth.patch \
  --note 4410:57:100:22050 --note 26460:60:100:22050 --note 48510:64:100:22050 --out build/demo.wav
"$host" "$demo/vst/Quorvelander DT-5 Effect.so" --in build/demo.wav --load-chunk build/demo-effect.patch \
  --out build/demo-effect.wav
echo "Demo written: build/demo.wav (synth), build/demo-effect.wav (through the effect)"

# The installed synth's editor with a patch in its racks and audio running: on the user's display
# for ten seconds when there is one, else on a virtual X server; either way its screenshot goes to
# build/editor.png.
editor=("$host" "$demo/vst/Quorvelander DT-5 Synth.so" --load-chunk resources/patches/rack-demo.qvpatch
        --editor-screenshot build/editor.png)
if [ -n "${DISPLAY:-}" ]; then
  "${editor[@]}" --editor-seconds 10
else
  xvfb-run -a -s "-screen 0 1280x1024x24" "${editor[@]}" --editor-seconds 2
fi
echo "Editor screenshot: build/editor.png"

if [ "$bench" = 1 ]; then
  cmake --build build -j "$(nproc)" --target qv_bench plugin_bench qv_peer_bench
  ./build/bench/qv_bench "$@"
  ./build/tests/plugin/plugin_bench "$@"
  ./build/bench/qv_peer_bench "$@"
fi
