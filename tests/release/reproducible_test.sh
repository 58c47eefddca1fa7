#!/bin/sh
# Two release builds of the same source must give the same bytes: one in a plain folder, the
# other in a folder whose path has spaces, as another user, with umask 077, in another time
# zone and with the clock (faketime) days ahead. On a difference it says what differs. Then the
# ZIP's entry time is checked to come from SOURCE_DATE_EPOCH, else the last commit, else 1980.
# The build records beside the ZIPs must be the same too. Both builds take the committed HEAD
# plus the working tree's changes and new files.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD
unset SOURCE_DATE_EPOCH FLIGHTMODE_SIGN_PFX FLIGHTMODE_SIGN_PASSWORD_FILE FLIGHTMODE_LOCAL_BUILD

check_name=reproducible_test
. tests/release/release_check_lib.sh

scratch_folder repro
chmod 755 "$work"


a="$work/a"
b="$work/second clone/flight mode b"
version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
zipname="flightmode-$version-win64.zip"
recordname="flightmode-$version-win64.buildinfo.txt"

worktree_clone "$a"
if ! (cd "$a" && cmake --workflow --preset release) >"$work/a.log" 2>&1; then
  cat "$work/a.log" >&2
  echo "reproducible_test: FAIL: the first release build" >&2
  exit 1
fi

# The second build: another user when we can switch to one (root in CI), umask 077, a clock five
# days ahead. FAKETIME_DONT_FAKE_MONOTONIC keeps timeouts and make's waits on the real clock.
mkdir -p "$work/second clone"
( umask 077; worktree_clone "$b" )
as_user=""
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
  mkdir "$work/home"
  chown -R nobody "$work/second clone" "$work/home"
  as_user="runuser -u nobody --"
fi
if ! (cd "$b" && $as_user sh -c 'umask 077 && exec "$@"' sh env HOME="$work/home" TZ=Asia/Shanghai \
      FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +5d cmake --workflow --preset release) \
      >"$work/b.log" 2>&1; then
  cat "$work/b.log" >&2
  echo "reproducible_test: FAIL: the second release build (faketime +5d, umask 077)" >&2
  exit 1
fi
# faketime only moves the clock as the programs see it, so ask one whether it did.
ahead=$(( $(faketime -f +5d date +%s) - $(date +%s) ))
[ "$ahead" -ge 431000 ] && pass "the second build ran with the clock $ahead s ahead" ||
  fail "faketime moved the clock by $ahead s, not five days"
if [ -n "$as_user" ]; then pass "the second build ran as $(stat -c %U "$b/build/release/flightmode.exe")"; fi

zip_listing() {  # every field of every entry, as text
  python3 - "$1" <<'PY'
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
print("comment", z.comment)
for i in z.infolist():
    print(i.filename, i.date_time, oct(i.external_attr >> 16), i.create_system, i.create_version,
          i.extract_version, i.flag_bits, i.compress_type, i.compress_size, i.file_size,
          hex(i.CRC), i.extra.hex(), i.header_offset,
          hashlib.sha256(z.read(i.filename)).hexdigest())
PY
}

for file in flightmode.exe "$zipname" "$recordname"; do
  sum_a=$(sha256sum <"$a/build/release/$file" | cut -c1-64)
  sum_b=$(sha256sum <"$b/build/release/$file" | cut -c1-64)
  if [ "$sum_a" = "$sum_b" ]; then
    pass "$file is the same in both builds: $sum_a"
    continue
  fi
  fail "$file differs between the builds ($sum_a vs $sum_b):"
  case $file in
    *.exe)
      x86_64-w64-mingw32-objdump -p "$a/build/release/$file" >"$work/a.objdump" 2>&1 || true
      x86_64-w64-mingw32-objdump -p "$b/build/release/$file" >"$work/b.objdump" 2>&1 || true
      diff "$work/a.objdump" "$work/b.objdump" >&2 || true
      echo "differing bytes (offset, octal values), first 20:" >&2
      cmp -l "$a/build/release/$file" "$b/build/release/$file" | head -20 >&2 || true ;;
    *.zip)
      zip_listing "$a/build/release/$file" >"$work/a.zip.txt"
      zip_listing "$b/build/release/$file" >"$work/b.zip.txt"
      diff "$work/a.zip.txt" "$work/b.zip.txt" >&2 || true ;;
    *.txt)
      diff "$a/build/release/$file" "$b/build/release/$file" >&2 || true ;;
  esac
done
cmp -s "$a/build/release/$zipname.sha256" "$b/build/release/$zipname.sha256" &&
  pass "the .sha256 files are the same" || fail "the .sha256 files differ"

# Where the entry time comes from, repacked in the first clone: (environment, expected UTC time).
entry_time() {
  python3 -c 'import sys, zipfile; print(*{i.date_time for i in zipfile.ZipFile(sys.argv[1]).infolist()})' "$1"
}
commit_time=$(git -C "$a" log -1 --format=%ct)
expected_git=$(python3 -c 'import sys, time; t = time.gmtime(int(sys.argv[1])); print((*t[:5], t[5] // 2 * 2))' "$commit_time")
got=$(entry_time "$a/build/release/$zipname")
[ "$got" = "$expected_git" ] && pass "entries carry the last commit's time $got" ||
  fail "entries carry $got, not the last commit's time $expected_git"

got=$(cd "$a" && SOURCE_DATE_EPOCH=1700000000 cpack --preset release >"$work/sde.log" 2>&1 &&
      entry_time "build/release/$zipname") || { cat "$work/sde.log" >&2; got="(cpack failed)"; }
[ "$got" = "(2023, 11, 14, 22, 13, 20)" ] && pass "SOURCE_DATE_EPOCH=1700000000 gives $got" ||
  fail "SOURCE_DATE_EPOCH=1700000000 gives $got, not (2023, 11, 14, 22, 13, 20)"

# Without git nothing names the commit: no release, only a local build, dated 1980.
mv "$a/.git" "$work/a.git"
if (cd "$a" && GIT_CEILING_DIRECTORIES="$work" cpack --preset release) >"$work/nogit.log" 2>&1; then
  fail "a tree without git was packed as the release"
elif ! grep -qF "is not a git clone" "$work/nogit.log"; then
  cat "$work/nogit.log" >&2
  fail "a tree without git was refused without saying that it is not a git clone"
else
  pass "a tree without git is refused as the release"
fi
got=$(cd "$a" && GIT_CEILING_DIRECTORIES="$work" FLIGHTMODE_LOCAL_BUILD=1 cpack --preset release >"$work/nogit.log" 2>&1 &&
      entry_time "build/release/flightmode-$version-local-win64.zip") || { cat "$work/nogit.log" >&2; got="(cpack failed)"; }
[ "$got" = "(1980, 1, 1, 0, 0, 0)" ] && pass "a local build of a tree without git gives $got" ||
  fail "a local build of a tree without git gives $got, not (1980, 1, 1, 0, 0, 0)"

finish_checks "two release builds give the same bytes"
