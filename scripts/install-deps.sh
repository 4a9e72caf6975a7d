#!/usr/bin/env bash
# Installs the Debian packages the build needs. Quick and silent when they are all present.
# Usage: scripts/install-deps.sh [build|test|bench|all]
#   bench adds the peer synth plug-in that bench/peer_bench.cpp measures ours against
set -euo pipefail
what="${1:-test}"

build_pkgs=(build-essential cmake ninja-build ccache pkg-config
            liblua5.1-0-dev lua-socket-dev lua-socket libcrypto++-dev zlib1g-dev
            juce-modules-source libfreetype-dev libpng-dev libjpeg-dev libbrotli-dev libbz2-dev
            fonts-roboto-unhinted libfontconfig-dev libexpat1-dev libfribidi-dev libharfbuzz-dev fonts-dejavu-core libjack-jackd2-dev nlohmann-json3-dev libasound2-dev libx11-dev)
# locales: the definitions the tests compile a locale with a decimal comma from (localedef)
# fonts-noto-*: Hebrew, Arabic and Urdu letters and an emoji that only a colour font has, for the text tests
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev fst-dev xvfb xauth jackd2
           libxtst-dev openbox locales desktop-file-utils x11-xserver-utils
           fonts-noto-core fonts-noto-color-emoji)
bench_pkgs=(amsynth valgrind)

pkgs=("${build_pkgs[@]}")
case "$what" in
  build) ;;
  test) pkgs+=("${test_pkgs[@]}") ;;
  bench|all) pkgs+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 [build|test|bench|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
