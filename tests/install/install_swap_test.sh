#!/usr/bin/env bash
# qv-install-swap puts a staged file or folder in place, first install and update, where the
# file system's rename takes flags and where it takes none (the shim preloaded stands in for
# NFS, 9p, vboxsf or FUSE without rename2). Afterwards the target is the new one and the old one
# is at the staged name (or gone, where a file was renamed over); a file's target is never
# missing on the way; where the folder's move into place fails, the old folder is back.
# Usage: install_swap_test.sh <qv-install-swap> <rename_without_flags shim>
set -euo pipefail
swap="$1"
shim="$2"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# make <path> <kind: file|folder> <text>: a file holding the text, or a folder with such a file.
make() {
  if [ "$2" = folder ]; then mkdir -p "$1"; echo "$3" > "$1/what"; else echo "$3" > "$1"; fi
}
# holds <path> <kind>: the text the file or the folder's file holds ("" when none).
holds() {
  if [ "$2" = folder ]; then cat "$1/what" 2>/dev/null || true; else cat "$1" 2>/dev/null || true; fi
}

# check <file system> <kind> <what stands at the target: nothing|old>
check() {
  local fs="$1" kind="$2" before="$3"
  local name="$kind over $before, rename with$([ "$fs" = flags ] || echo "out") flags"
  local dir="$work/$fs-$kind-$before"
  mkdir -p "$dir"
  local staged="$dir/.target.new-1" target="$dir/target" log="$dir/watch.log"
  make "$staged" "$kind" new
  [ "$before" = nothing ] || make "$target" "$kind" old
  local preload=()
  [ "$fs" = flags ] || preload=(LD_PRELOAD="$shim")
  if ! env "${preload[@]}" QV_RENAME_WATCH="$target" QV_RENAME_WATCH_LOG="$log" "$swap" "$staged" "$target" 2>"$dir/err"; then
    fail "$name: exit status not 0: $(cat "$dir/err")"
    return
  fi
  [ "$(holds "$target" "$kind")" = new ] || fail "$name: the target is not the new one"
  if [ "$before" = old ] && [ -e "$staged" ]; then
    [ "$(holds "$staged" "$kind")" = old ] || fail "$name: the staged name holds neither nothing nor the old one"
  elif [ "$before" = nothing ] && [ -e "$staged" ]; then
    fail "$name: something stayed at the staged name"
  fi
  # The window of a folder where nothing can exchange it is the one step between its renames.
  if [ "$before" = old ] && [ -s "$log" ]; then
    if [ "$kind" = file ] || [ "$fs" = flags ]; then
      fail "$name: the target was missing on the way: $(cat "$log")"
    elif [ "$(grep -c . "$log")" != 1 ]; then
      fail "$name: the target was missing for more than one step: $(cat "$log")"
    fi
  fi
  leftovers=$(find "$dir" -name '*.aside')
  [ -z "$leftovers" ] || fail "$name: left $leftovers"
}

for fs in flags none; do
  for kind in file folder; do
    for before in nothing old; do check "$fs" "$kind" "$before"; done
  done
done

# Where the folder cannot be exchanged and its move into place fails, the old one is back and
# the new one still staged: the run can be made again.
dir="$work/failing"
mkdir -p "$dir"
make "$dir/.target.new-1" folder new
make "$dir/target" folder old
if LD_PRELOAD="$shim" QV_RENAME_FAIL_ONCE_INTO="$dir/target" "$swap" "$dir/.target.new-1" "$dir/target" 2>"$dir/err"; then
  fail "a failed move into place: exit status 0"
elif ! grep -q "cannot move into place" "$dir/err"; then
  fail "a failed move into place: the message says: $(cat "$dir/err")"
fi
[ "$(holds "$dir/target" folder)" = old ] || fail "a failed move into place: the old folder is not back"
[ "$(holds "$dir/.target.new-1" folder)" = new ] || fail "a failed move into place: the new folder went"

[ $failures = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "qv-install-swap: first installs and updates as expected with and without rename flags"
