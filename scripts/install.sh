#!/usr/bin/env bash
# Builds the two engine libraries and the two VST3 bundles, and installs them where Linux VST2 and
# VST3 hosts and the product's own adapters look for them, each engine with its data folder:
#   <VST folder>/Quorvelander DT-5 Synth.so    (+ "Quorvelander DT-5 Synth Data/")
#   <VST folder>/Quorvelander DT-5 Effect.so   (+ "Quorvelander DT-5 Effect Data/")
#   <Program Files>/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Synth Shared.bin
#   <Program Files>/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Effect Shared.bin
#   <Program Files>/Velkor Audio Works/Quorvelander DT-5/support.lua (the scripts' install path)
#   <VST3 folder>/Quorvelander DT-5 Synth.vst3   (loads "... Synth Shared.bin" from Program Files)
#   <VST3 folder>/Quorvelander DT-5 Effect.vst3  (loads "... Effect Shared.bin")
# With --proxy-prefix DIR, also the VST2 proxy, which loads the installed effect engine from the
# folder the registry names, and that registry value (the registry stand-in's file is
# $KIV_REGISTRY_FILE when set, else "<$XDG_CONFIG_HOME or ~/.config>/kiv/registry"):
#   <proxy folder>/quorvelander_zo5_effect_vst_proxy.so
#   [HKEY_LOCAL_MACHINE\SOFTWARE\Velkor Audio Works\Quorvelander DT-5] VST64Folder=<Program Files>/.../bin64
# The standalone program, under the application prefix (~/.local unless --app-prefix names another):
#   <prefix>/lib/quorvelander-dt5/Quorvelander DT-5          (+ "Quorvelander DT-5 Data/")
#   <prefix>/bin/quorvelander-dt5                             (a link to it, on the user's PATH)
#   <prefix>/share/applications/quorvelander-dt5.desktop      (the desktop's menu entry)
#   <prefix>/share/icons/hicolor/256x256/apps/quorvelander-dt5.png
# Every file and folder appears by a rename: it is made in full under a hidden name beside its
# place, then put there in one step (a folder is exchanged with the old one by qv-install-swap,
# built with the rest), and the old one is removed. A host that loads or scans while this runs
# finds the old set or the new one, whole; nothing of an older install stays in the folders the
# install owns (the data folders, the Program Files product folder, the bundles).
# On a file system whose rename takes no flags (NFS, 9p, vboxsf, FUSE without rename2), a file
# still appears by one rename; a folder that replaces an older one is missing between two renames
# (the old one aside, the new one in), as briefly as that.
# With --uninstall and the same folders, removes what the install put there (the proxy and its
# registry value too with --proxy-prefix) and builds nothing; the user's patches and settings stay.
# Folders and the registry file that the install had to make go too, when nothing else is in them.
# Folders given relative are taken from where the script is run.
# The VST folder is ~/.vst unless --prefix names another; the VST3 folder is ~/.vst3 unless
# --vst3-prefix names another; Program Files is $PROGRAMFILES when set,
# else "$HOME/.local/share/Program Files" (a user install); HOME is needed only for a default
# folder that is used. The libraries are built in
# build-install/ (without tests), or in an existing build folder given with --build-dir.
# Usage: scripts/install.sh [--prefix DIR] [--vst3-prefix DIR] [--proxy-prefix DIR] [--app-prefix DIR] [--build-dir DIR] [--uninstall]
set -euo pipefail
start=$PWD

vst_dir=""
vst3_dir=""
build_dir=""
proxy_dir=""
app_dir=""
uninstall=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || { echo "--prefix needs a folder" >&2; exit 2; }; vst_dir="$2"; shift 2 ;;
    --vst3-prefix) [ $# -ge 2 ] || { echo "--vst3-prefix needs a folder" >&2; exit 2; }; vst3_dir="$2"; shift 2 ;;
    --proxy-prefix) [ $# -ge 2 ] || { echo "--proxy-prefix needs a folder" >&2; exit 2; }; proxy_dir="$2"; shift 2 ;;
    --app-prefix) [ $# -ge 2 ] || { echo "--app-prefix needs a folder" >&2; exit 2; }; app_dir="$2"; shift 2 ;;
    --build-dir) [ $# -ge 2 ] || { echo "--build-dir needs a folder" >&2; exit 2; }; build_dir="$2"; shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    *) echo "usage: $0 [--prefix DIR] [--vst3-prefix DIR] [--proxy-prefix DIR] [--app-prefix DIR] [--build-dir DIR] [--uninstall]" >&2; exit 2 ;;
  esac
done
# absolute <variable>: the folder or file the variable names, taken from where the script was run
# and written absolute (the script works from the source tree, and the link on the PATH and the
# desktop entry name the program wherever they are read from); empty stays empty.
absolute() {
  local -n path="$1"
  while [[ $path == ./* ]]; do path="${path#./}"; done
  case "$path" in
    "") ;;
    .) path="$start" ;;
    /*) ;;
    *) path="$start/$path" ;;
  esac
  while [[ $path == */ && $path != / ]]; do path="${path%/}"; done
}
for given in vst_dir vst3_dir proxy_dir app_dir build_dir; do absolute "$given"; done
cd "$(dirname "$0")/.."
root=$(pwd)
# The default folders lie under the home folder, so HOME is needed only when one of them is used.
# home_folder <what names the folder instead>: sets home, or stops with a message.
home_folder() {
  home="${HOME:-}"
  if [ -z "$home" ]; then
    echo "$0: HOME is not set: give $1, or set HOME" >&2
    exit 2
  fi
}
[ -n "$vst_dir" ] || { home_folder "--prefix DIR"; vst_dir="$home/.vst"; }
[ -n "$vst3_dir" ] || { home_folder "--vst3-prefix DIR"; vst3_dir="$home/.vst3"; }
[ -n "$app_dir" ] || { home_folder "--app-prefix DIR"; app_dir="$home/.local"; }
program_files="${PROGRAMFILES:-}"
absolute program_files
[ -n "$program_files" ] || { home_folder "PROGRAMFILES"; program_files="$home/.local/share/Program Files"; }
vendor_dir="$program_files/Velkor Audio Works"
product_dir="$vendor_dir/Quorvelander DT-5"
registry=""
if [ -n "$proxy_dir" ]; then
  registry="${KIV_REGISTRY_FILE:-}"
  absolute registry
  if [ -z "$registry" ]; then
    config="${XDG_CONFIG_HOME:-}"
    case "$config" in
      /*) ;;
      *) home_folder "KIV_REGISTRY_FILE or XDG_CONFIG_HOME"; config="$home/.config" ;;
    esac
    registry="$config/kiv/registry"
  fi
fi

app_name="Quorvelander DT-5"
app_home="$app_dir/lib/quorvelander-dt5"
app_link="$app_dir/bin/quorvelander-dt5"
desktop="$app_dir/share/applications/quorvelander-dt5.desktop"
icon="$app_dir/share/icons/hicolor/256x256/apps/quorvelander-dt5.png"
proxy=quorvelander_zo5_effect_vst_proxy.so
registry_key='HKEY_LOCAL_MACHINE\SOFTWARE\Velkor Audio Works\Quorvelander DT-5'
# The folders and the registry file the installs had to make, as NUL-terminated paths in the
# product folder: the uninstall removes each that nothing else is in.
made_record="$product_dir/.made-by-install"
made=()
# read_made: adds the paths of the record of an earlier install to made.
read_made() {
  local path
  [ -f "$made_record" ] || return 0
  while IFS= read -r -d '' path; do made+=("$path"); done < "$made_record"
}
# was_made <path>: whether an install made it.
was_made() {
  local path
  for path in "${made[@]}"; do [ "$path" = "$1" ] && return 0; done
  return 1
}

# beside <path> <what>: a hidden name beside the path, of this run alone, that no host looks for
# (a scan takes names ending in .so or .vst3, a desktop menu names ending in .desktop).
beside() { printf '%s/.%s.%s-%s' "${1%/*}" "${1##*/}" "$2" "$$"; }

# remove_leftovers <path>: what a run that was stopped left beside the path under such a name.
remove_leftovers() {
  local f pid
  for f in "${1%/*}/.${1##*/}".new-* "${1%/*}/.${1##*/}".old-*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    pid="${f##*-}"
    pid="${pid%.aside}"
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    [ -d "/proc/$pid" ] && continue   # a run going on now
    rm -rf -- "$f"
  done
}

# retire <path>: removes a file, link or folder of the install; it leaves its name first, in one
# step, so that a host never finds a folder half removed.
retire() {
  remove_leftovers "$1"
  [ -e "$1" ] || [ -L "$1" ] || return 0
  local aside
  aside=$(beside "$1" old)
  mv -fT -- "$1" "$aside"
  rm -rf -- "$aside"
  echo "  removed $1"
}

if [ $uninstall = 1 ]; then
  echo "Removing the install from $vst_dir, $vst3_dir and $product_dir:"
  read_made
  for topology in Synth Effect; do
    base="Quorvelander DT-5 $topology"
    retire "$vst_dir/$base.so"
    retire "$vst_dir/$base Data"
    retire "$vst3_dir/$base.vst3"
  done
  retire "$product_dir"
  rmdir -- "$vendor_dir" 2>/dev/null || true
  retire "$app_link"
  retire "$desktop"
  retire "$icon"
  retire "$app_home"
  if [ -n "$proxy_dir" ]; then
    retire "$proxy_dir/$proxy"
    # The value goes only where it still names this install (another may have set it since),
    # and its key with it when nothing else is left in it.
    if [ -f "$registry" ]; then
      registry_new=$(mktemp "$registry.XXXXXX")
      KEY="$registry_key" NAME=VST64Folder VALUE="$product_dir/bin64" \
      awk '
        function header(line) { sub(/\r$/, "", line); return line ~ /^\[.*\]$/ ? tolower(substr(line, 2, length(line) - 2)) : "" }
        function flush(   i, keep) {
          if (!inKey) return
          for (i = 1; i <= n; i++) if (lines[i] !~ /^[ \t\r]*$/) keep = 1
          if (keep) { print held; for (i = 1; i <= n; i++) print lines[i] }
          inKey = 0; n = 0
        }
        BEGIN { key = tolower(ENVIRON["KEY"]); prefix = tolower(ENVIRON["NAME"]) "=" }
        header($0) != "" {
          flush()
          if (header($0) == key) { inKey = 1; held = $0; next }
          print; next
        }
        inKey {
          line = $0; sub(/\r$/, "", line)
          if (index(tolower(line), prefix) == 1 && substr(line, length(prefix) + 1) == ENVIRON["VALUE"]) next
          lines[++n] = $0; next
        }
        { print }
        END { flush() }' "$registry" > "$registry_new" || { rm -f "$registry_new"; exit 1; }
      chmod --reference="$registry" "$registry_new"
      mv -f "$registry_new" "$registry"
      echo "  $registry: VST64Folder removed"
      # A registry the install started goes when nothing of anyone else's is left in it.
      if was_made "$registry" && ! grep -q '[^[:space:]]' "$registry"; then
        rm -f -- "$registry"
        echo "  removed $registry"
      fi
    fi
  fi
  # The folders the installs made, each when it is empty (the user's files keep theirs); a folder
  # goes only after the folders in it, in as many rounds as they are deep.
  removed=1
  while [ $removed = 1 ]; do
    removed=0
    for folder in "${made[@]}"; do
      if [ -d "$folder" ] && [ ! -L "$folder" ] && rmdir -- "$folder" 2>/dev/null; then
        removed=1
        echo "  removed $folder"
      fi
    done
  done
  exit 0
fi

scripts/install-deps.sh build
export CCACHE_SLOPPINESS=time_macros
if [ -z "$build_dir" ]; then
  build_dir="$root/build-install"
  # The install root compiled in is where this script installs: hosts started without
  # $PROGRAMFILES (the VST3 bundles, the scripts' support path) find the files there.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_INSTALL_PREFIX=$program_files" -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
else
  # Whatever the folder was configured with stays as it is.
  cmake -S . -B "$build_dir" -G Ninja >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)" --target quorvelander_zo5_synth_vst quorvelander_zo5_effect_vst qv_gui_data \
  quorvelander_zo5_synth_vst3_64 quorvelander_zo5_effect_vst3_64 quorvelander_zo5_synth_standalone qv_standalone_icon qv-install-swap \
  $([ -n "$proxy_dir" ] && echo quorvelander_zo5_effect_vst_proxy)
# The scripts' Fonts (Debian's Roboto under the product's file names) and Bitmaps (drawn by the build).
gui_data="$build_dir/gui_data"

built="$build_dir/product_common/vst2"
swap="$build_dir/tools/install_swap/qv-install-swap"

# put_file <staged file> <path>: renames the file over the old one (which a host may have
# mapped: it keeps the old file until it lets go).
put_file() { mv -fT -- "$1" "$2"; }

# put_folder <staged folder> <path>: exchanges it with the old folder in one step, then removes
# the old one.
put_folder() {
  "$swap" "$1" "$2"
  rm -rf -- "$1"
}

# stage <path>: prints the hidden name beside the path that its new file or folder is made under.
stage() {
  remove_leftovers "$1"
  beside "$1" new
}

# data_folder <staged folder>: the scripts, panel definitions, patches, Fonts and Bitmaps.
data_folder() {
  cp -RL "$root/resources" "$1"
  cp -RL "$gui_data/Fonts" "$gui_data/Bitmaps" "$1/"
}

# make_folders <folder>...: makes each folder with the folders above it, noting those it made.
make_folders() {
  local folder missing above
  for folder in "$@"; do
    missing=()
    above="$folder"
    while [ -n "$above" ] && [ ! -e "$above" ] && [ ! -L "$above" ]; do
      missing+=("$above")
      above="${above%/*}"
    done
    mkdir -p -- "$folder"
    made+=("${missing[@]}")
  done
}

echo "Installing into $vst_dir, $vst3_dir and $product_dir:"
read_made
# Every folder the install puts something in, and the registry file, are made first: the record
# of what was made goes into the product folder with the rest.
make_folders "$vst_dir" "$vendor_dir" "$vst3_dir" "$app_dir/lib" "$app_dir/bin" "$app_dir/share/applications" \
  "$app_dir/share/icons/hicolor/256x256/apps"
if [ -n "$proxy_dir" ]; then
  make_folders "$proxy_dir" "${registry%/*}"
  if [ ! -e "$registry" ] && [ ! -L "$registry" ]; then
    touch -- "$registry"
    made+=("$registry")
  fi
fi
for topology in Synth Effect; do
  base="Quorvelander DT-5 $topology"
  staged=$(stage "$vst_dir/$base Data")
  data_folder "$staged"
  put_folder "$staged" "$vst_dir/$base Data"
  # Stripped: hosts map (and the adapters copy) the installed file; the debug info stays in the build.
  staged=$(stage "$vst_dir/$base.so")
  install -s -m 0755 "$built/$base.so" "$staged"
  put_file "$staged" "$vst_dir/$base.so"
  echo "  $vst_dir/$base.so"
done

# The Program Files product folder, made whole and put in place as one: the engine copies the
# adapters load, each with the data folder that an engine run from there (the proxy's) reads,
# and the data the scripts' install path names.
staged=$(stage "$product_dir")
mkdir -p "$staged/bin64"
for topology in Synth Effect; do
  base="Quorvelander DT-5 $topology"
  install -s -m 0755 "$built/$base.so" "$staged/bin64/$base Shared.bin"
  data_folder "$staged/bin64/$base Shared Data"
done
cp -RL "$root/resources/." "$staged/"
cp -RL "$gui_data/Fonts" "$gui_data/Bitmaps" "$staged/"
declare -A noted=()
for path in "${made[@]}"; do
  [ -n "${noted["$path"]:-}" ] && continue
  noted["$path"]=1
  printf '%s\0' "$path"
done > "$staged/.made-by-install"
put_folder "$staged" "$product_dir"
for topology in Synth Effect; do
  echo "  $product_dir/bin64/Quorvelander DT-5 $topology Shared.bin"
done

# The VST3 bundles: the whole bundle folder is replaced, so no file of an older layout stays.
bundles="$build_dir/adapters/vst3"
for topology in Synth Effect; do
  bundle="Quorvelander DT-5 $topology.vst3"
  staged=$(stage "$vst3_dir/$bundle")
  cp -R "$bundles/$bundle" "$staged"
  put_folder "$staged" "$vst3_dir/$bundle"
  echo "  $vst3_dir/$bundle"
done

# desktop_exec_value <program>: the desktop entry's Exec value that runs the program, whatever
# characters its path holds. The path is one quoted argument, in which ", `, $ and \ take a
# backslash; a literal % is written %%; then the value takes the escapes of every string value
# of a desktop entry (\\, \n, \t, \r), which double each backslash again.
desktop_exec_value() {
  local s="$1" bs='\' q='"' bq='`' dollar='$'
  s="${s//"$bs"/"$bs$bs"}"
  s="${s//"$q"/"$bs$q"}"
  s="${s//"$bq"/"$bs$bq"}"
  s="${s//"$dollar"/"$bs$dollar"}"
  s="$q$s$q"
  s="${s//%/%%}"
  s="${s//"$bs"/"$bs$bs"}"
  s="${s//$'\n'/"${bs}n"}"
  s="${s//$'\t'/"${bs}t"}"
  s="${s//$'\r'/"${bs}r"}"
  printf '%s' "$s"
}

# The standalone program with its data, a link on the PATH, its menu entry and its icon.
staged=$(stage "$app_home")
mkdir -p "$staged"
install -s -m 0755 "$build_dir/standalone/$app_name" "$staged/$app_name"
data_folder "$staged/$app_name Data"
put_folder "$staged" "$app_home"
staged=$(stage "$app_link")
ln -s "$app_home/$app_name" "$staged"
put_file "$staged" "$app_link"
staged=$(stage "$icon")
install -m 0644 "$build_dir/standalone/quorvelander-dt5.png" "$staged"
put_file "$staged" "$icon"
staged=$(stage "$desktop")
cat > "$staged" <<DESKTOP
[Desktop Entry]
Type=Application
Name=$app_name
GenericName=Modular Synthesizer
Comment=Modular software synthesizer, played through JACK or ALSA
Exec=$(desktop_exec_value "$app_home/$app_name")
Icon=quorvelander-dt5
StartupWMClass=$app_name
Terminal=false
Categories=AudioVideo;Audio;Midi;Music;
DESKTOP
put_file "$staged" "$desktop"
echo "  $app_home/$app_name (run it as quorvelander-dt5 from $app_dir/bin)"

# The VST2 proxy and the registry value that leads it to the installed effect engine.
if [ -n "$proxy_dir" ]; then
  staged=$(stage "$proxy_dir/$proxy")
  install -m 0755 "$build_dir/adapters/vst2_proxy/$proxy" "$staged"
  put_file "$staged" "$proxy_dir/$proxy"
  echo "  $proxy_dir/$proxy"

  # A name of its own beside the file: a host's proxy writing the registry at the same time uses
  # another, and the rename replaces the file whole.
  registry_new=$(mktemp "$registry.XXXXXX")
  # Sets the value in its key (names compare without regard to case), or adds the key. The texts
  # travel through the environment: awk would read backslashes in -v arguments as escapes.
  KEY="$registry_key" NAME=VST64Folder VALUE="$product_dir/bin64" \
  awk '
    function header(line) { sub(/\r$/, "", line); return line ~ /^\[.*\]$/ ? tolower(substr(line, 2, length(line) - 2)) : "" }
    BEGIN { key = tolower(ENVIRON["KEY"]); entry = ENVIRON["NAME"] "=" ENVIRON["VALUE"]; prefix = tolower(ENVIRON["NAME"]) "=" }
    header($0) != "" {
      if (inKey && !done) { print entry; done = 1 }
      inKey = header($0) == key
      print; next
    }
    inKey && !done && index(tolower($0), prefix) == 1 { print entry; done = 1; next }
    { print }
    END {
      if (inKey && !done) { print entry; done = 1 }
      if (!done) { if (NR > 0) print ""; print "[" ENVIRON["KEY"] "]"; print entry }
    }' "$registry" > "$registry_new" || { rm -f "$registry_new"; exit 1; }
  chmod --reference="$registry" "$registry_new"
  mv -f "$registry_new" "$registry"
  echo "  $registry: VST64Folder=$product_dir/bin64"
fi
