#!/usr/bin/env bash
# Builds the engine libraries and the standalone program, installs them into build/demo-install/
# and renders a short demo with the command-line host: a few notes through the synth into
# build/demo.wav, then that file through the effect into build/demo-effect.wav. Then it starts the
# standalone program: on the user's display when there is one (until its window is closed), else
# on a virtual X server for a few seconds, writing its screenshot to build/standalone.png. It
# plays through a running JACK server when there is one, else ALSA's default device, else a JACK
# server with the dummy driver that this command starts for it (and stops after).
# With --bench it then runs the engine, plug-in and standalone benchmarks, and our libraries side
# by side with a peer synth plug-in.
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
cmake --build build -j "$(nproc)" --target qv-vst2-host qv-window-shot

demo=build/demo-install
# Every folder is named, so nothing lands in the user's own plug-in folders (where hosts would scan
# bundles that point into this build) or outlives the clone.
PROGRAMFILES="$(pwd)/$demo/Program Files" scripts/install.sh --prefix "$demo/vst" --vst3-prefix "$demo/vst3" \
  --app-prefix "$demo/app" --build-dir build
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

# The installed standalone program. Its audio: a running JACK server, else ALSA's default device
# (the program itself prefers them in that order), else a JACK server of our own with the dummy
# driver, on a server name of its own so it never meets a user's server.
program="$demo/app/lib/quorvelander-dt5/Quorvelander DT-5"
jack_pid=""
stop_jack() { if [ -n "$jack_pid" ]; then kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi; }
trap stop_jack EXIT
if JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1; then
  echo "Playing through the running JACK server."
elif ls /dev/snd/pcmC*p >/dev/null 2>&1; then
  echo "Playing through ALSA's default device."
elif command -v jackd >/dev/null; then
  export JACK_DEFAULT_SERVER="qv-run-$$" JACK_NO_START_SERVER=1
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >build/jackd.log 2>&1 &
  jack_pid=$!
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  echo "No sound card: playing into a JACK server with the dummy driver ($JACK_DEFAULT_SERVER)."
else
  echo "No JACK server, no ALSA device and no jackd: the program starts without audio."
fi
if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the standalone program; close its window to end."
  "$program"
else
  # Started, pictured once its window shows (with a moment for the editor's first paint), and
  # asked to quit as a session would.
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" & pid=$!
    "$2" "Quorvelander DT-5" "$3" 30000 2500; shot=$?
    kill -TERM "$pid"; wait "$pid"; exit $shot' run "$program" build/standalone/qv-window-shot build/standalone.png
  echo "Standalone screenshot: build/standalone.png"
fi
stop_jack
jack_pid=""

if [ "$bench" = 1 ]; then
  cmake --build build -j "$(nproc)" --target qv_bench plugin_bench qv_peer_bench qv_standalone_bench
  ./build/bench/qv_bench "$@"
  xvfb-run -a -s "-screen 0 1280x1024x24" ./build/bench/qv_standalone_bench "$@"
  ./build/tests/plugin/plugin_bench "$@"
  ./build/bench/qv_peer_bench "$@"
fi
