#!/usr/bin/env bash
# scripts/install.sh into temporary folders whose names hold the characters a desktop entry and a
# shell treat specially, with and without HOME: the desktop entry's Exec line, read back by the
# Desktop Entry rules, names the installed program, and its StartupWMClass the program's window
# class; without HOME the script installs when every folder is given and otherwise stops with a
# message that names what to give. Folders given relative, on a file system whose rename takes no
# flags: the first install and an update land where the script was run, with paths that lead
# there from anywhere, and the uninstall leaves nothing the installs made but keeps the user's.
# Usage: install_test.sh <source folder> <build folder with the installed targets built>
#        <rename_without_flags shim>
# Exit 77 (skipped) when the build folder lacks what the script installs: the script would
# build it, which is not this test's business.
set -euo pipefail
source_dir="$1"
build_dir="$2"
shim="$3"
install_sh="$source_dir/scripts/install.sh"

for built in "product_common/vst2/Quorvelander DT-5 Synth.so" "product_common/vst2/Quorvelander DT-5 Effect.so" \
             "adapters/vst3/Quorvelander DT-5 Synth.vst3" "adapters/vst3/Quorvelander DT-5 Effect.vst3" \
             "standalone/Quorvelander DT-5" "standalone/quorvelander-dt5.png" "gui_data/Fonts"; do
  if [ ! -e "$build_dir/$built" ]; then
    echo "skipped: $build_dir/$built is not built (build the targets scripts/install.sh names first)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# exec_arguments <Exec value as written in the file>: fills the array args with the arguments
# the Desktop Entry rules read from it. First the escapes of every string value (\s \n \t \r \\),
# then the Exec rules: arguments apart at spaces, a quoted argument in which \ escapes only
# " ` $ and \, and %% for a literal %. Any other use of \ or % is an error (return 1).
exec_arguments() {
  local value="$1" plain="" c i n
  n=${#value}
  for ((i = 0; i < n; i++)); do
    c="${value:i:1}"
    if [ "$c" = '\' ]; then
      i=$((i + 1))
      case "${value:i:1}" in
        s) plain+=' ' ;;
        n) plain+=$'\n' ;;
        t) plain+=$'\t' ;;
        r) plain+=$'\r' ;;
        '\') plain+='\' ;;
        *) echo "string escape \\${value:i:1} is not defined" >&2; return 1 ;;
      esac
    else
      plain+="$c"
    fi
  done
  args=()
  local arg="" have=0 quoted=0
  n=${#plain}
  for ((i = 0; i < n; i++)); do
    c="${plain:i:1}"
    if [ "$c" = '%' ]; then
      i=$((i + 1))
      [ "${plain:i:1}" = '%' ] || { echo "field code %${plain:i:1} where a literal % was meant" >&2; return 1; }
      arg+='%'; have=1
    elif [ $quoted = 1 ]; then
      case "$c" in
        '"') quoted=0 ;;
        '\')
          i=$((i + 1))
          case "${plain:i:1}" in
            '"' | '`' | '$' | '\') arg+="${plain:i:1}" ;;
            *) echo "\\${plain:i:1} inside quotes" >&2; return 1 ;;
          esac ;;
        *) arg+="$c" ;;
      esac
    else
      case "$c" in
        ' ') [ $have = 1 ] && args+=("$arg"); arg=""; have=0 ;;
        '"') quoted=1; have=1 ;;
        '\' | '`' | '$' | "'" | $'\t' | $'\n' | '>' | '<' | '~' | '|' | '&' | ';' | '*' | '?' | '#' | '(' | ')')
          echo "reserved character '$c' outside quotes" >&2; return 1 ;;
        *) arg+="$c"; have=1 ;;
      esac
    fi
  done
  [ $quoted = 0 ] || { echo "quote left open" >&2; return 1; }
  [ $have = 1 ] && args+=("$arg")
  return 0
}

# check_install <case name> <prefix> <env arguments...>: installs every part under the prefix
# and checks the desktop entry.
check_install() {
  local name="$1" prefix="$2"
  shift 2
  mkdir -p "$prefix"
  if ! env "$@" PROGRAMFILES="$prefix/program files" bash "$install_sh" --build-dir "$build_dir" \
      --prefix "$prefix/vst" --vst3-prefix "$prefix/vst3" --app-prefix "$prefix/app" >"$work/out" 2>&1; then
    fail "$name: install.sh failed:"; cat "$work/out" >&2; return
  fi
  local program="$prefix/app/lib/quorvelander-dt5/Quorvelander DT-5"
  local desktop="$prefix/app/share/applications/quorvelander-dt5.desktop"
  [ -x "$program" ] || fail "$name: the program is not installed"
  [ -e "$prefix/vst/Quorvelander DT-5 Synth.so" ] || fail "$name: the VST2 library is not installed"
  [ -e "$prefix/program files/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Effect Shared.bin" ] ||
    fail "$name: the shared engine is not installed"
  [ -f "$desktop" ] || { fail "$name: no desktop entry"; return; }
  local lines exec_value
  lines=$(grep -c '^Exec=' "$desktop" || true)
  [ "$lines" = 1 ] || fail "$name: $lines Exec lines"
  exec_value=$(sed -n 's/^Exec=//p' "$desktop")
  if ! exec_arguments "$exec_value"; then
    fail "$name: Exec line cannot be read: $exec_value"
  elif [ ${#args[@]} != 1 ] || [ "${args[0]}" != "$program" ]; then
    fail "$name: Exec line reads as ${#args[@]} argument(s) [${args[*]}], not [$program]"
  fi
  # The program names its window's class after its file (the window system's WM_CLASS): a dock
  # ties the running window to the entry by it.
  local class
  class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  [ "$class" = "${program##*/}" ] || fail "$name: StartupWMClass is '$class', not the program's file name"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" >&2 || fail "$name: desktop-file-validate refuses the entry"
  fi
}

# Every character the Exec rules reserve or escape, a shell's specials and what looks like a
# field code or an escape sequence.
odd='a "b" $HOME `c` d\e 50%f %% \n x'"'"'y & ; # * ? ( ) < > | ~'
check_install "odd characters" "$work/$odd" HOME="$work/home"
# Without HOME, every folder given; tabs and a new line in the name as well. A default folder
# taken after all would land where an empty HOME points: at the root.
defaults=("/.vst" "/.vst3" "/.local/share/Program Files" "/.local/bin")
before=$(for d in "${defaults[@]}"; do [ -e "$d" ] && echo "$d"; done || true)
check_install "no HOME" "$work/no home"$'\t'"tab"$'\n'"line \\\\ \$x" -u HOME
after=$(for d in "${defaults[@]}"; do [ -e "$d" ] && echo "$d"; done || true)
[ "$before" = "$after" ] || fail "a folder given on the command line went to a default folder after all: $after"

# Without HOME and one folder not given: the script stops before it builds or installs anything,
# naming what to give.
# expect_refusal <what is missing> <PROGRAMFILES, or empty to leave it unset> <install.sh arguments...>
expect_refusal() {
  local missing="$1" program_files="$2"
  shift 2
  local environment=(-u HOME -u PROGRAMFILES -u KIV_REGISTRY_FILE -u XDG_CONFIG_HOME)
  [ -z "$program_files" ] || environment+=("PROGRAMFILES=$program_files")
  rm -rf "$work/refused"
  local status=0
  env "${environment[@]}" bash "$install_sh" --build-dir "$build_dir" "$@" >"$work/out" 2>&1 || status=$?
  if [ $status != 2 ]; then
    fail "without HOME or $missing: exit status $status, not 2"; cat "$work/out" >&2
  elif ! grep -qF "HOME is not set: give $missing, or set HOME" "$work/out"; then
    fail "without HOME or $missing: the message does not name it:"; cat "$work/out" >&2
  fi
  if grep -q "unbound variable" "$work/out"; then fail "without HOME or $missing: unbound variable"; fi
  [ ! -e "$work/refused" ] || fail "without HOME or $missing: something was installed"
}
p="$work/refused"
expect_refusal "--prefix DIR" "$p/pf" --vst3-prefix "$p/vst3" --app-prefix "$p/app"
expect_refusal "--vst3-prefix DIR" "$p/pf" --prefix "$p/vst" --app-prefix "$p/app"
expect_refusal "--app-prefix DIR" "$p/pf" --prefix "$p/vst" --vst3-prefix "$p/vst3"
expect_refusal "PROGRAMFILES" "" --prefix "$p/vst" --vst3-prefix "$p/vst3" --app-prefix "$p/app"
expect_refusal "KIV_REGISTRY_FILE or XDG_CONFIG_HOME" "$p/pf" --prefix "$p/vst" --vst3-prefix "$p/vst3" \
  --app-prefix "$p/app" --proxy-prefix "$p/proxy"

# Folders given relative (as scripts/run.sh gives them), on a file system whose rename takes no
# flags (the shim preloaded answers renameat2's flags as NFS does): a first install and an update.
here="$work/where the user stands"
mkdir -p "$here"
relative=(--build-dir "$build_dir" --prefix vst --vst3-prefix ./vst3/ --app-prefix app)
if [ -e "$build_dir/adapters/vst2_proxy/quorvelander_zo5_effect_vst_proxy.so" ]; then relative+=(--proxy-prefix proxy); fi
# from_here <install.sh arguments...>
from_here() {
  (cd "$here" && env HOME="$work/home" PROGRAMFILES="program files" KIV_REGISTRY_FILE=config/registry \
     LD_PRELOAD="$shim" bash "$install_sh" "$@") >"$work/out" 2>&1
}
source_before=$(ls -A "$source_dir")
for pass in "first install" "update"; do
  from_here "${relative[@]}" || { fail "relative folders, rename without flags, $pass: install.sh failed:"; cat "$work/out" >&2; }
done
[ "$(ls -A "$source_dir")" = "$source_before" ] || fail "relative folders: the install put something into the source tree"
product="$here/program files/Velkor Audio Works/Quorvelander DT-5"
program="$here/app/lib/quorvelander-dt5/Quorvelander DT-5"
link="$here/app/bin/quorvelander-dt5"
for f in "$here/vst/Quorvelander DT-5 Synth.so" "$here/vst/Quorvelander DT-5 Effect Data/support.lua" \
         "$here/vst3/Quorvelander DT-5 Synth.vst3" "$product/bin64/Quorvelander DT-5 Effect Shared.bin" "$program"; do
  [ -e "$f" ] || fail "relative folders: not installed where the script was run: $f"
done
case "$(readlink "$link")" in
  /*) [ "$(readlink -f "$link")" = "$(readlink -f "$program")" ] || fail "relative folders: the link leads to $(readlink -f "$link")" ;;
  *) fail "relative folders: the link on the PATH names a relative target: $(readlink "$link")" ;;
esac
exec_value=$(sed -n 's/^Exec=//p' "$here/app/share/applications/quorvelander-dt5.desktop")
if ! exec_arguments "$exec_value" || [ "${args[*]}" != "$program" ]; then
  fail "relative folders: the desktop entry runs [${args[*]}], not [$program]"
fi
if [[ " ${relative[*]} " == *" --proxy-prefix "* ]]; then
  grep -qxF "VST64Folder=$product/bin64" "$here/config/registry" ||
    fail "relative folders: the registry value: $(cat "$here/config/registry")"
fi
leftovers=$(find "$here" -name '*.aside' -o -name '.*.new-*' -o -name '.*.old-*')
[ -z "$leftovers" ] || fail "relative folders, rename without flags: left $leftovers"

# The uninstall: every folder and the registry file the installs made goes; the user's file in a
# folder the install made stays, with that folder.
echo "the user's" > "$here/vst/Another Plug-in.so"
from_here --uninstall "${relative[@]}" || { fail "relative folders: the uninstall failed:"; cat "$work/out" >&2; }
left=$(cd "$here" && find . -mindepth 1 | sort)
[ "$left" = $'./vst\n./vst/Another Plug-in.so' ] || fail "the uninstall left more than the user's file: $left"

[ $failures = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install.sh: desktop entry, folders without HOME or relative, and the uninstall as expected"
