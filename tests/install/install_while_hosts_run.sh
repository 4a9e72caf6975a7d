#!/usr/bin/env bash
# scripts/install.sh over and over while a host of ours scans, loads, plays and closes the
# installed synth, VST2 (the library in the VST folder, with its data folder) and VST3 (the
# bundle, which runs the engine copy and the scripts of the Program Files product folder), each
# time in a process of its own: every scan succeeds and every instance plays. Then, for one more
# install, every installed file is a new file renamed into place (the old file, still held, is
# untouched: a host that has it open or mapped keeps it whole), files an older install left in
# the folders the install owns are gone, and --uninstall with the same folders removes the
# install, and the folders the install made where nothing of the user's is, and leaves the
# user's patches, settings and other plug-ins.
# Usage: install_while_hosts_run.sh <source folder> <build folder with the installed targets built>
#        <qv-install-play-check>
# Exit 77 (skipped) when the build folder lacks what the script installs: the script would
# build it, which is not this test's business.
set -euo pipefail
source_dir="$1"
build_dir="$2"
check="$3"
install_sh="$source_dir/scripts/install.sh"
# Installs in the loop: each takes a few seconds, the hosts load about once a second meanwhile.
installs=12

for built in "product_common/vst2/Quorvelander DT-5 Synth.so" "product_common/vst2/Quorvelander DT-5 Effect.so" \
             "adapters/vst3/Quorvelander DT-5 Synth.vst3" "adapters/vst3/Quorvelander DT-5 Effect.vst3" \
             "standalone/Quorvelander DT-5" "standalone/quorvelander-dt5.png" "gui_data/Fonts"; do
  if [ ! -e "$build_dir/$built" ]; then
    echo "skipped: $build_dir/$built is not built (build the targets scripts/install.sh names first)"
    exit 77
  fi
done

work=$(mktemp -d)
loop_pid=""
cleanup() {
  if [ -n "$loop_pid" ]; then kill "$loop_pid" 2>/dev/null || true; wait "$loop_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The hosts' world: the install's folders, the user's, and the adapters' private copies, all here.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work/tmp" PROGRAMFILES="$work/pf"
export KIV_REGISTRY_FILE="$work/registry"
unset KIV_LOAD_FROM_BUILD_DIRECTORY
mkdir -p "$HOME" "$TMPDIR"
args=(--build-dir "$build_dir" --prefix "$work/vst" --vst3-prefix "$work/vst3" --app-prefix "$work/app")
synth="Quorvelander DT-5 Synth"
product="$PROGRAMFILES/Velkor Audio Works/Quorvelander DT-5"
vst2_plugin="$work/vst/$synth.so"
vst3_bundle="$work/vst3/$synth.vst3"
trees=("$work/vst" "$work/vst3" "$work/pf" "$work/app")
# The proxy too where it is built, with a registry that holds the user's own values: the
# uninstall takes out only the value the install put in.
registry_before=$'[HKEY_CURRENT_USER\\Software\\Someone Else]\nValue=kept\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5]\nUserValue=kept'
printf '%s\n' "$registry_before" > "$KIV_REGISTRY_FILE"
if [ -e "$build_dir/adapters/vst2_proxy/quorvelander_zo5_effect_vst_proxy.so" ]; then
  args+=(--proxy-prefix "$work/proxy")
  trees+=("$work/proxy")
fi

# play <format> <path> <when>: one host run; a failure is told with what the run said.
runs=0
play() {
  local status=0 said
  said=$("$check" "$1" "$2" 2>"$work/check.err") || status=$?
  runs=$((runs + 1))
  if [ $status != 0 ]; then
    fail "$3, $1 run $runs (status $status): $said"
    tail -n 5 "$work/check.err" >&2
  fi
}

if ! bash "$install_sh" "${args[@]}" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: the first install failed" >&2
  exit 1
fi
play vst2 "$vst2_plugin" "after the first install"
play vst3 "$vst3_bundle" "after the first install"
[ $failures = 0 ] || { echo "a whole install does not play: the loop would tell nothing" >&2; exit 1; }

# What an older install or the user may have left in folders the install owns, and what is the
# user's beside them.
planted=("$product/scripts/planted.lua" "$product/Modules/planted.kiv-gui" "$product/patches/planted.qvpatch"
         "$work/vst/$synth Data/scripts/planted.lua" "$vst3_bundle/Contents/planted"
         "$work/app/lib/quorvelander-dt5/planted")
for f in "${planted[@]}"; do echo "-- planted" > "$f"; done
settings="$XDG_CONFIG_HOME/Velkor Audio Works/Quorvelander DT-5/Settings/Standalone Settings.json"
users=("$HOME/My Patch.qvpatch" "$settings" "$work/vst/Another Plug-in.so" "$work/vst3/Another Plug-in.vst3/Contents/x")
for f in "${users[@]}"; do mkdir -p "$(dirname "$f")"; echo "the user's $f" > "$f"; done

# The loop: the installs in the background, the hosts in turn until the last install ended.
(
  trap 'touch "$work/loop.ended"' EXIT
  for ((i = 1; i <= installs; i++)); do
    bash "$install_sh" "${args[@]}" >"$work/loop.log" 2>&1 || { cp "$work/loop.log" "$work/loop-failed.log"; exit 1; }
  done
) &
loop_pid=$!
while [ ! -e "$work/loop.ended" ]; do
  play vst2 "$vst2_plugin" "during the installs"
  play vst3 "$vst3_bundle" "during the installs"
done
status=0
wait "$loop_pid" || status=$?
loop_pid=""
if [ $status != 0 ]; then
  fail "an install in the loop failed"
  cat "$work/loop-failed.log" >&2 || true
fi
echo "$runs host runs over $installs installs"

# One more install with every installed file held by a second name: each name must then lead to
# a new file, and the held one keep its bytes.
held="$work/held"
mkdir -p "$held"
for tree in "${trees[@]}"; do cp -al "$tree" "$held/"; done
declare -A before
declare -A theUsers
for f in "${users[@]}"; do theUsers["$f"]=1; done
while IFS=' ' read -r inode path; do [ -n "${theUsers["$path"]:-}" ] || before["$path"]=$inode; done < <(
  for tree in "${trees[@]}"; do find "$tree" -type f -printf "%i $tree/%P\n"; done)
sums_before=$(cd "$held" && find . -type f -print0 | sort -z | xargs -0 md5sum)
bash "$install_sh" "${args[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "the last install failed"; }
rewritten=0
while IFS=' ' read -r inode path; do
  if [ "${before["$path"]:-}" = "$inode" ]; then
    rewritten=$((rewritten + 1))
    [ $rewritten -le 5 ] && echo "written over in place: $path" >&2
  fi
done < <(for tree in "${trees[@]}"; do find "$tree" -type f -printf "%i $tree/%P\n"; done)
[ $rewritten = 0 ] || fail "$rewritten installed files were written over in place, not renamed into place"
sums_after=$(cd "$held" && find . -type f -print0 | sort -z | xargs -0 md5sum)
[ "$sums_before" = "$sums_after" ] || fail "a file of the previous install changed under a host that held it"
rm -rf "$held"
play vst2 "$vst2_plugin" "after the last install"
play vst3 "$vst3_bundle" "after the last install"

if [ ${#trees[@]} = 5 ] && ! grep -qxF "VST64Folder=$product/bin64" "$KIV_REGISTRY_FILE"; then
  fail "the proxy's registry value is not there: $(cat "$KIV_REGISTRY_FILE")"
fi
for f in "$product/support.lua" "$product/bin64/$synth Shared.bin" "$product/bin64/$synth Shared Data/support.lua" \
         "$product/bin64/Quorvelander DT-5 Effect Shared Data/support.lua" "$product/Fonts" "$product/Bitmaps" \
         "$work/vst/Quorvelander DT-5 Effect Data/support.lua" "$work/app/bin/quorvelander-dt5"; do
  [ -e "$f" ] || fail "not installed: $f"
done
for f in "${planted[@]}"; do [ ! -e "$f" ] || fail "left from before the install: $f"; done
for f in "${users[@]}"; do [ "$(cat "$f" 2>/dev/null)" = "the user's $f" ] || fail "the user's file changed or went: $f"; done
leftovers=$(find "${trees[@]}" -name '.*.new-*' -o -name '.*.old-*')
[ -z "$leftovers" ] || fail "staged files or folders left: $(head -n 5 <<<"$leftovers")"

# The uninstall with the same folders: nothing of the install stays, everything of the user's does.
if ! bash "$install_sh" --uninstall "${args[@]}" >"$work/uninstall.log" 2>&1; then
  cat "$work/uninstall.log" >&2
  fail "the uninstall failed"
fi
# The folders the first install made go with it, but those that hold the user's files.
for tree in "${trees[@]}"; do
  case "$tree" in
    "$work/vst" | "$work/vst3") [ -d "$tree" ] || fail "the uninstall took a folder that holds the user's files: $tree" ;;
    *) [ ! -e "$tree" ] || fail "the uninstall left a folder the install made: $tree" ;;
  esac
done
left=$(find "$work/vst" "$work/vst3" ! -type d ! -path "$work/vst/Another Plug-in.so" ! -path "$work/vst3/Another Plug-in.vst3/*")
[ -z "$left" ] || fail "$(grep -c . <<<"$left") files left by the uninstall, among them: $(head -n 5 <<<"$left")"
for f in "${users[@]}"; do [ "$(cat "$f" 2>/dev/null)" = "the user's $f" ] || fail "the uninstall took the user's file: $f"; done
[ "$(cat "$KIV_REGISTRY_FILE")" = "$registry_before" ] || fail "the registry after the uninstall: $(cat "$KIV_REGISTRY_FILE")"
bash "$install_sh" --uninstall "${args[@]}" >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log" >&2; fail "a second uninstall failed"; }

[ $failures = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install.sh: $installs installs under $runs host runs, every scan found its plug-in and every instance played"
