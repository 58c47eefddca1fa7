#!/bin/sh
# Builds the player's download (cmake --workflow --preset release) and checks the ZIP as a player
# gets it: its layout, the readme's encoding, that the .exe needs nothing beyond Windows 7 itself,
# its hardening flags, size, version resource, icon, manifest and subsystem, and that it does its
# job under Wine when started from the unpacked folder.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD
export WINEDEBUG=-all
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres

check_name=check_release
. tests/release/release_check_lib.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-release.XXXXXX")
prefix="$work/wineprefix"
cleanup() {
  if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A tree with uncommitted changes or new files gives no release, only a local build: a developer's
# run checks that one (CI's clean clone checks the release itself).
local=""
if [ "${FLIGHTMODE_LOCAL_BUILD:-}" = 1 ] || [ -n "$(git status --porcelain --untracked-files=all 2>/dev/null)" ]; then
  export FLIGHTMODE_LOCAL_BUILD=1
  local=-local
  echo "check_release: uncommitted changes or FLIGHTMODE_LOCAL_BUILD=1: checking a local build"
fi

if ! cmake --workflow --preset release >"$work/workflow.log" 2>&1; then
  cat "$work/workflow.log" >&2
  echo "check_release: FAIL: cmake --workflow --preset release" >&2
  exit 1
fi

# The version the build took from project(VERSION), and the same read straight from the source.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
source_version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] && [ "$version" = "$source_version" ] ||
  { echo "check_release: FAIL: version '$version' is not project(VERSION) '$source_version'" >&2; exit 1; }
IFS=. read -r major minor patch <<EOF
$version
EOF

zip="build/release/flightmode-$version$local-win64.zip"
[ -f "$zip" ] || { echo "check_release: FAIL: $zip was not made" >&2; exit 1; }
(cd build/release && sha256sum -c --quiet "flightmode-$version$local-win64.zip.sha256") &&
  pass "$zip matches its .sha256" || fail "$zip does not match its .sha256"

# The record beside the ZIP: the commit, the unsigned .exe's hash, a Debian version for each
# package that enters the bytes, and nothing of this machine's folders or user.
record="build/release/flightmode-$version$local-win64.buildinfo.txt"
if [ ! -f "$record" ]; then
  fail "no build record $record"
else
  before=$failures
  expect_record() {  # a whole line
    grep -qxF -- "$1" "$record" || fail "the record lacks the line: $1"
  }
  expect_record "commit: $(git rev-parse HEAD)"
  expect_record "flightmode.exe unsigned sha256: $(sha256sum <build/release/flightmode.exe | cut -c1-64)"
  if [ -n "${FLIGHTMODE_SIGN_PFX:-}" ]; then
    grep -q '^flightmode.exe in the zip: signed' "$record" || fail "the record does not say the .exe is signed"
  else
    expect_record "flightmode.exe in the zip: unsigned"
  fi
  for package in cmake cmake-data g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
      mingw-w64-x86-64-dev mingw-w64-common zlib1g "python3\.[0-9]*-minimal"; do
    grep -q "^  $package [0-9]" "$record" || fail "the record gives no version of $package"
  done
  for private in "$root" "$HOME"; do
    if grep -qF -- "$private" "$record"; then fail "the record holds $private"; fi
  done
  if grep -qw -- "$(id -un)" "$record"; then fail "the record holds the user name $(id -un)"; fi
  [ "$failures" -ne "$before" ] || pass "the record names commit, unsigned .exe and package versions"
fi

# Layout: the program and the readme, nothing else, at the top of the archive.
listing=$(cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "README.txt flightmode.exe " ] && pass "ZIP holds README.txt and flightmode.exe" ||
  fail "ZIP holds '$listing', not just README.txt and flightmode.exe at the top"

unpacked="$work/unpacked"
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$root/$zip")
exe="$unpacked/flightmode.exe"
[ -f "$exe" ] || { echo "check_release: FAIL: no flightmode.exe in the ZIP" >&2; exit 1; }

# The readme: what the repository holds, UTF-8 with a BOM and CRLF only (Notepad before Windows
# 10 reads files without a BOM in the ANSI code page and runs LF-only lines together), and the
# Chinese part first.
readme="$unpacked/README.txt"
cmp -s "$readme" packaging/README.txt || fail "README.txt in the ZIP differs from packaging/README.txt"
if python3 - "$readme" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
problems = []
if not data.startswith(b"\xef\xbb\xbf"):
    problems.append("no UTF-8 BOM")
try:
    text = data[3:].decode("utf-8")
except UnicodeDecodeError as e:
    problems.append(f"not UTF-8: {e}")
    text = ""
if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
    problems.append("line ends other than CRLF")
if not data.endswith(b"\r\n"):
    problems.append("no line end after the last line")
chinese, english = text.find("简体中文"), text.find("English")
if chinese < 0 or english < 0 or chinese > english:
    problems.append("the Simplified Chinese part does not come before the English one")
for word in ("g_developer", "g_console", "config.cfg", "F9", "Euro Truck Simulator 2",
             "American Truck Simulator", "联机", "online"):
    if word not in text:
        problems.append(f"says nothing of {word}")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
then
  pass "README.txt is UTF-8 with BOM, CRLF, Chinese first"
else
  fail "README.txt is not a readme Notepad shows right"
fi

# Imports: only DLLs every Windows has, and from them only functions Windows 7 has. A MinGW
# runtime DLL here means a player gets "libstdc++-6.dll was not found" instead of flight mode; a
# function from a later Windows means a Windows 7 player gets "entry point not found".
"$objdump" -p "$exe" >"$work/objdump.txt"
# "dll function" per import, the DLL in lower case; an import by ordinal has no name to check.
awk '/^[[:space:]]*DLL Name: / { dll = tolower($3); next }
     dll != "" && /^\t[0-9a-f]+\t/ { print dll, ($3 == "" ? "<ordinal " $2 ">" : $3) }
     /^The / { dll = "" }' "$work/objdump.txt" >"$work/imports.txt"
allowed=tests/release/windows7_imports.txt
before=$failures
[ -s "$work/imports.txt" ] || fail "objdump lists no imports"
while read -r dll function; do
  case $dll in
    libstdc++*|libgcc*|libwinpthread*) fail "imports the MinGW runtime $dll ($function)" ;;
    *) grep -qxF -- "$dll $function" "$allowed" ||
         fail "imports $dll $function, which is not in $allowed (check that Windows 7 has it)" ;;
  esac
done <"$work/imports.txt"
[ "$failures" -ne "$before" ] ||
  pass "imports $(wc -l <"$work/imports.txt") functions, all on the Windows 7 list, from: $(cut -d' ' -f1 "$work/imports.txt" | uniq | tr '\n' ' ')"

# Hardening the loader applies only when the header asks: ASLR with a 64-bit address space
# (DYNAMIC_BASE, HIGH_ENTROPY_VA) and DEP (NX_COMPAT).
before=$failures
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' "$work/objdump.txt" | grep -qw "$flag" ||
    fail "the PE header lacks $flag"
done
[ "$failures" -ne "$before" ] || pass "DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT are set"
# No section both writable and executable, read from the section table itself.
if wx=$(python3 - "$exe" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
table = pe + 24 + optional_size
bad = []
for i in range(count):
    name = data[table + 40 * i: table + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace")
    flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
    if flags & 0x20000000 and flags & 0x80000000:  # IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_WRITE
        bad.append(name)
print(" ".join(bad))
sys.exit(1 if bad else 0)
EOF
); then
  pass "no section is both writable and executable"
else
  fail "sections both writable and executable: $wx"
fi

grep -q '^Subsystem[[:space:]]*00000003' "$work/objdump.txt" && pass "console subsystem" ||
  fail "subsystem is not the console: $(grep '^Subsystem' "$work/objdump.txt")"

size=$(stat -c %s "$exe")
[ "$size" -lt 1048576 ] && pass "flightmode.exe is $size bytes" ||
  fail "flightmode.exe is $size bytes, not under 1 MiB"

# No symbols left: the release links with -s.
if "$objdump" -h "$exe" | grep -q '\.debug_'; then fail "flightmode.exe carries debug sections"; fi
if "$objdump" -t "$exe" 2>/dev/null | grep -q '^\[ *[0-9]*\]'; then
  fail "flightmode.exe carries a symbol table"
fi

# Version resource and manifest, as windres reads them back out of the .exe.
if ! "$windres" -i "$exe" -O rc -o "$work/resources.rc" 2>"$work/windres.log"; then
  cat "$work/windres.log" >&2
  fail "windres cannot read the resources of flightmode.exe"
else
  rc="$work/resources.rc"
  before=$failures
  expect_line() {  # a whole line, leading blanks ignored
    grep -qxF -- "$1" "$rc.trimmed" || fail "the resources lack: $1"
  }
  sed 's/^[[:space:]]*//' "$rc" >"$rc.trimmed"
  expect_line "FILEVERSION $major, $minor, $patch, 0"
  expect_line "PRODUCTVERSION $major, $minor, $patch, 0"
  expect_line "FILETYPE 0x1"
  expect_line "VALUE \"FileVersion\", \"$version\""
  expect_line "VALUE \"ProductVersion\", \"$version\""
  expect_line "VALUE \"ProductName\", \"flightmode\""
  expect_line "VALUE \"OriginalFilename\", \"flightmode.exe\""
  expect_line "VALUE \"InternalName\", \"flightmode\""
  grep -q '^VALUE "FileDescription", ".*Euro Truck Simulator 2.*American Truck Simulator' "$rc.trimmed" ||
    fail "FileDescription does not name the games"
  grep -q '^VALUE "LegalCopyright", "Copyright .*[0-9]\{4\}' "$rc.trimmed" || fail "no LegalCopyright"
  # The manifest comes out as quoted string lines with doubled quotes.
  grep -q 'requestedExecutionLevel level=""asInvoker""' "$rc" || fail "the manifest does not ask for asInvoker"
  grep -q "assemblyIdentity type=\"\"win32\"\" name=\"\"flightmode\"\" version=\"\"$major.$minor.$patch.0\"\"" "$rc" ||
    fail "the manifest's assemblyIdentity does not carry version $major.$minor.$patch.0"
  # Windows 10/11 and 7: without these the program runs with the oldest compatibility shims.
  for os in 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a 35138b9a-5d96-4fbd-8e2d-a2440225f93a; do
    grep -q "supportedOS Id=\"\"{$os}\"\"" "$rc" || fail "the manifest lacks supportedOS $os"
  done
  [ "$failures" -ne "$before" ] || pass "version resource $version and asInvoker manifest checked"
fi

# The icon Explorer shows: one icon group holding the 16, 32, 48 and 256 px images.
if ! command -v wrestool >/dev/null; then
  fail "wrestool (icoutils) is not installed"
elif ! wrestool -x --type=14 "$exe" >"$work/flightmode.ico" 2>"$work/wrestool.log" || [ ! -s "$work/flightmode.ico" ]; then
  fail "flightmode.exe has no icon group resource: $(cat "$work/wrestool.log")"
else
  sizes=$(icotool -l "$work/flightmode.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | tr '\n' ' ' | sed 's/ $//')
  [ "$sizes" = "16x16 32x32 48x48 256x256" ] && pass "the icon group has $sizes images" ||
    fail "the icon group has '$sizes', not 16, 32, 48 and 256 px"
  # The same images as the committed .ico (wrestool lays out the file its own way).
  mkdir "$work/icon.exe" "$work/icon.repo"
  icotool -x -o "$work/icon.exe" "$work/flightmode.ico" && icotool -x -o "$work/icon.repo" packaging/icon/flightmode.ico &&
    diff -r "$work/icon.exe" "$work/icon.repo" >/dev/null ||
    fail "the icon in flightmode.exe is not packaging/icon/flightmode.ico"
fi

# A run as a player does it, from the unpacked folder, against a Documents folder of our own: the
# private prefix's Personal value points into $work, and HOME too, because a fresh prefix links
# its Documents to $HOME and nothing here may touch the real user's files.
mkdir "$work/home" "$work/docs dir"
docs="$work/docs dir"
export HOME="$work/home"
windocs="Z:$(printf '%s' "$docs" | tr '/' '\\')"
if ! "$root/cmake/wine-run.sh" "$prefix" reg add \
    'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v Personal /t REG_EXPAND_SZ /d "$windocs" /f </dev/null >"$work/reg.log" 2>&1; then
  cat "$work/reg.log" >&2
  echo "check_release: FAIL: cannot set the Personal folder in the private prefix" >&2
  exit 1
fi

mkdir "$docs/Euro Truck Simulator 2"
cfg="$docs/Euro Truck Simulator 2/config.cfg"
printf '# settings\r\nuset r_fullscreen "1"\r\nuset g_developer "0"\r\n\r\nuset g_profile_name "卡车司机"\r\nuset s_volume "0.8"\r\n' >"$cfg"
printf '# settings\nuset r_fullscreen "1"\nuset g_developer "1"\n\nuset g_profile_name "卡车司机"\nuset s_volume "0.8"\nuset g_console "1"' >"$work/config.expected"
# The banner, ETS2 switched on, ATS missing, the usage text: the bytes of src/main.cpp's messages.
printf '请关闭游戏后运行本工具\n@quillmoth\n\n欧卡2飞行模式已启用！\n未检测到美卡配置文件！\n\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n' >"$work/stdout.expected"

status=0
(cd "$unpacked" && "$root/cmake/wine-run.sh" "$prefix" "$exe") </dev/null >"$work/stdout" 2>"$work/stderr" ||
  status=$?
[ "$status" -eq 0 ] || fail "flightmode.exe exited with status $status: $(cat "$work/stderr")"
if cmp -s "$work/stdout" "$work/stdout.expected"; then
  pass "the output is exactly the messages"
else
  fail "the output differs from the messages:"
  diff "$work/stdout.expected" "$work/stdout" >&2 || true
fi
if cmp -s "$cfg" "$work/config.expected"; then
  pass "ETS2's config.cfg has flight mode on and every other line kept"
else
  fail "ETS2's config.cfg is not what it should be:"
  od -c "$cfg" | head -20 >&2
fi
# The tool makes no files or folders: the documents folder holds only what we put there.
left=$(cd "$docs" && find . | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = ". ./Euro Truck Simulator 2 ./Euro Truck Simulator 2/config.cfg " ] ||
  fail "the Documents folder now holds: $left"

if [ -n "$local" ]; then
  finish_checks "$zip passes, but it is a local build: not for publishing"
fi
finish_checks "$zip is ready to ship"
