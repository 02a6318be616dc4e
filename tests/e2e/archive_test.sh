#!/usr/bin/env bash
# The Linux release archive as a user gets it:
# - it holds exactly the programs, the read-me, the licence text, the package list, the desktop
#   entry with its installer, icons and metainfo, all in one folder of the archive's name;
# - unpacked into an empty folder (with a space and Chinese in its path), its program runs a whole
#   book against the stand-in site through its own CIDM.so and the aria2 that starts, and the
#   episodes arrive byte for byte beside the program; its downloads window comes up by itself,
#   and its --status tells the book complete;
# - its installer puts a valid desktop entry whose Exec and TryExec name the unpacked program,
#   and the icons, under $XDG_DATA_HOME (else ~/.local/share), the same each time it runs, for
#   folder names that need quoting too; --remove leaves no file behind.
#
# Usage: archive_test.sh ARCHIVE SITE_ORIGIN APP_ID
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

archive=$1 origin=$2 app_id=$3
if [[ ! -f $archive ]]; then
  echo "SKIP: there is no $archive to test; the package target makes it" \
    "(cmake --build <build> --target package), and so does the release_archive test" >&2
  exit 77
fi
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

readonly TITLE=青山夜雨录 EPISODES=4
readonly ICON_SIZES="16 24 32 48 64 128 256"
top=$(basename "$archive" .tar.gz)

# --- The archive's files -----------------------------------------------------------------------

expected_files=$(
  printf '%s\n' CIDM.so README.txt debian-packages.txt install-desktop-entry.sh \
    licenses/nlohmann-json.txt quelvor quelvor-cli quelvor-downloads \
    "share/applications/$app_id.desktop" \
    "share/metainfo/$app_id.metainfo.xml"
  for size in $ICON_SIZES; do echo "share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
)
entries=$(tar -tzf "$archive") || fail "tar cannot list $archive"
outside=$(grep -v "^$top/" <<<"$entries")
[[ -z $outside ]] || fail "entries outside the folder $top/: $outside"
files=$(grep -v '/$' <<<"$entries" | sed "s|^$top/||" | sort)
[[ $files == "$(sort <<<"$expected_files")" ]] ||
  fail "the archive holds (< expected, > found):
$(diff <(sort <<<"$expected_files") <(echo "$files") | grep '^[<>]')"

# --- Unpacked into an empty folder -------------------------------------------------------------

shelf="$work/书架 shelf"
mkdir -p "$shelf"
tar -xzf "$archive" -C "$shelf" || fail "the archive does not unpack"
[[ $(ls -A "$shelf") == "$top" ]] || fail "unpacking made more than $top: $(ls -A "$shelf")"
folder=$shelf/$top
for program in quelvor quelvor-cli quelvor-downloads install-desktop-entry.sh; do
  [[ -x $folder/$program ]] || fail "$program is not executable once unpacked"
done

# --- A whole book from the unpacked folder -----------------------------------------------------

cat >"$work/books.json" <<EOF
{"books": [{"id": "896", "title": "$TITLE", "encoding": "gbk", "episodes": $EPISODES}]}
EOF
# No settings file, and no session bus: the downloads window tells nothing.
export XDG_CONFIG_HOME=$work/config DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
start_site "$work/books.json" "$port" || fail "the site did not start: $(cat "$work/site.log")"
start_program "$folder" "$work/aria2"
main=$(close_notice) || exit 1
click_start_button "$main"

await_window 20 "Quelvor 下载" prefix >/dev/null || fail "no downloads window after the first hand-off"
expect_program_end 40 0 "the program did not end after the last episode"
if grep -q '^CIDM:' "$work/program.err"; then
  fail "the hand-off library reported: $(cat "$work/program.err")"
fi
pgrep -xf "$folder/quelvor-downloads" >/dev/null || fail "the window is not the unpacked program's"

wait_until 30 aria2_idle "$work/aria2" || fail "aria2 did not finish the downloads"
book=$folder/$TITLE
expected_episodes=$(for ((k = 1; k <= EPISODES; k++)); do echo "$k.mp3"; done)
[[ $(ls -A "$book" 2>/dev/null | sort) == "$expected_episodes" ]] ||
  fail "the book folder beside the program holds: $(ls -A "$folder")"
for ((k = 1; k <= EPISODES; k++)); do
  curl -s --fail --noproxy '*' -o "$work/expected.mp3" "$site_origin/audio/896/$((k - 1)).mp3" ||
    fail "cannot fetch episode $k from the site"
  cmp -s "$work/expected.mp3" "$book/$k.mp3" || fail "$k.mp3 differs from the site's audio"
done

status_text=$(QUELVOR_ARIA2_STATE=$work/aria2 QUELVOR_ARIA2_RPC='' QUELVOR_ARIA2_SECRET='' \
  "$folder/quelvor-downloads" --status) || fail "--status exits with $?: $status_text"
grep -qF "《$TITLE》 已完成 $EPISODES/$EPISODES" <<<"$status_text" ||
  fail "--status does not tell the book complete: $status_text"

# --- The desktop entry -------------------------------------------------------------------------

# The arguments of the entry $1's Exec line, one a line: the value's string escapes undone, then
# split as the desktop entry rules quote (inside double quotes \ " ` $ take a backslash), then
# "%%" taken as "%". Also TryExec's value, on the first line.
entry_command() {
  python3 - "$1" <<'PYTHON'
import sys

def unescape(value):
    plain = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in plain:
            out.append(plain[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)

def arguments(value):
    args, current, quoted, i = [], None, False, 0
    while i < len(value):
        c = value[i]
        if quoted and c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
            current += value[i + 1]
            i += 1
        elif quoted and c == '"':
            quoted = False
        elif quoted:
            current += c
        elif c == '"':
            quoted, current = True, current or ""
        elif c == " ":
            if current is not None:
                args.append(current)
            current = None
        else:
            current = (current or "") + c
        i += 1
    if current is not None:
        args.append(current)
    return [arg.replace("%%", "%") for arg in args]

keys = dict(line.rstrip("\n").split("=", 1) for line in open(sys.argv[1], encoding="utf-8")
            if "=" in line and not line.startswith("#"))
print(unescape(keys.get("TryExec", "")))
print("\n".join(arguments(unescape(keys.get("Exec", "")))))
PYTHON
}

# The files under the data folder $1 with their checksums.
data_files() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum)
}

# Runs the installer of the unpacked folder $1 (with its arguments) in $work, with XDG_DATA_HOME
# set to $data_home ("unset": not set) and HOME to $work/home.
installer() {
  local unpacked=$1 environment=(XDG_DATA_HOME="$data_home")
  shift
  [[ $data_home != unset ]] || environment=(-u XDG_DATA_HOME)
  (cd "$work" && env "${environment[@]}" HOME="$work/home" "$unpacked/install-desktop-entry.sh" \
    "$@" >/dev/null)
}

# Installs the entry of the unpacked folder $1 with XDG_DATA_HOME $2 ("unset": not set) and checks
# what lands in the data folder $3, for a second run and for --remove too.
check_install() {
  local unpacked=$1 data_home=$2 data=$3 entry size before
  installer "$unpacked" || fail "the installer failed for $unpacked"
  entry=$data/applications/$app_id.desktop
  [[ -f $entry ]] || fail "no entry $entry (XDG_DATA_HOME $data_home)"
  desktop-file-validate "$entry" || fail "the installed entry is not valid: $(cat "$entry")"
  [[ $(entry_command "$entry") == "$unpacked/quelvor"$'\n'"$unpacked/quelvor" ]] ||
    fail "TryExec and Exec do not name $unpacked/quelvor: $(grep -E '^(Try)?Exec=' "$entry")"
  for size in $ICON_SIZES; do
    cmp -s "$unpacked/share/icons/hicolor/${size}x$size/apps/$app_id.png" \
      "$data/icons/hicolor/${size}x$size/apps/$app_id.png" || fail "icon ${size}x$size not installed"
  done
  before=$(data_files "$data")
  installer "$unpacked" || fail "the installer failed the second time"
  [[ $(data_files "$data") == "$before" ]] || fail "a second run changed what the first installed"
  installer "$unpacked" --remove || fail "--remove failed"
  [[ -z $(data_files "$data") ]] || fail "--remove left: $(data_files "$data")"
}

check_install "$folder" "$work/data" "$work/data"
check_install "$folder" unset "$work/home/.local/share"
check_install "$folder" relative/data "$work/home/.local/share"
# A folder whose name takes every kind of escape in Exec.
odd="$work/odd \"name\" \$HOME \`x\` back\\slash 100%"
cp -a "$folder" "$odd"
check_install "$odd" "$work/data" "$work/data"

# A folder whose name ends in a line break, beside a sibling without it: the installer refuses it
# and installs nothing, never an entry that runs the sibling's program.
broken="$work/sibling"$'\n'
cp -a "$folder" "$work/sibling"
cp -a "$folder" "$broken"
data_home="$work/broken-data"
if installer "$broken" 2>"$work/broken.err"; then
  fail "the installer took a folder whose name ends in a line break"
fi
grep -q 'line break' "$work/broken.err" || fail "no clear message: $(cat "$work/broken.err")"
[[ ! -e $work/broken-data ]] || fail "installed from such a folder: $(data_files "$work/broken-data")"

echo "release archive: all checks passed"
