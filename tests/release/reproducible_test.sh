#!/bin/sh
# Two release builds of the same source must give the same bytes, for the Windows ZIP and the
# Linux .tar.gz alike: one in a plain folder, the other in a folder whose path has spaces, as
# another user (nobody, when run as root), with umask 077, in another time zone and with the clock
# (faketime) days ahead. On a difference it says what differs. Then the entries' time is checked
# to come from SOURCE_DATE_EPOCH (one before 1980 giving 1980-01-01, the earliest a ZIP holds),
# else the last commit, else 1980 for a local build without git, the same in both archives; a
# tree without git is refused as the release. The build records beside the archives must be the
# same too. Both builds take the committed HEAD plus the working tree's changes and new files.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD
unset SOURCE_DATE_EPOCH FLIGHTMODE_SIGN_PFX FLIGHTMODE_SIGN_PASSWORD_FILE FLIGHTMODE_LOCAL_BUILD

check_name=reproducible_test
. tests/release/release_check_lib.sh
. tests/release/share_release.sh

scratch_folder repro
chmod 755 "$work"

a="$work/a"
b="$work/second clone/flight mode b"
version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
zipname="flightmode-$version-win64.zip"
tgzname="flightmode-$version-linux-x86_64.tar.gz"
built="release/flightmode.exe release/$zipname release/$zipname.sha256 release/flightmode-$version-win64.buildinfo.txt
  release-linux/flightmode release-linux/$tgzname release-linux/$tgzname.sha256
  release-linux/flightmode-$version-linux-x86_64.buildinfo.txt"

worktree_clone "$a"
for preset in release release-linux; do
  if ! (cd "$a" && cmake --workflow --preset "$preset") >"$work/a.log" 2>&1; then
    cat "$work/a.log" >&2
    echo "reproducible_test: FAIL: the first $preset build" >&2
    exit 1
  fi
done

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
for preset in release release-linux; do
  if ! (cd "$b" && $as_user sh -c 'umask 077 && exec "$@"' sh env HOME="$work/home" TZ=Asia/Shanghai \
        FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +5d cmake --workflow --preset "$preset") \
        >"$work/b.log" 2>&1; then
    cat "$work/b.log" >&2
    echo "reproducible_test: FAIL: the second $preset build (faketime +5d, umask 077)" >&2
    exit 1
  fi
done
# faketime only moves the clock as the programs see it, so ask one whether it did.
ahead=$(( $(faketime -f +5d date +%s) - $(date +%s) ))
[ "$ahead" -ge 431000 ] && pass "the second build ran with the clock $ahead s ahead" ||
  fail "faketime moved the clock by $ahead s, not five days"
# The files' owner shows who really built them: runuser that did not switch would leave root's.
if [ -n "$as_user" ]; then
  for file in release/flightmode.exe release-linux/flightmode; do
    owner=$(stat -c %U "$b/build/$file")
    [ "$owner" = nobody ] && pass "the second build's $file was made by nobody" ||
      fail "the second build's $file was made by $owner, not by nobody"
  done
fi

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
tar_listing() {  # the gzip header and every field of every entry, as text
  python3 tests/release/archive_entries.py "$1"
  python3 - "$1" <<'PY'
import sys, tarfile, hashlib
for i in tarfile.open(sys.argv[1], "r:gz"):
    print(i.name, i.type, i.size, i.linkname, i.devmajor, i.devminor, i.pax_headers,
          hashlib.sha256(i.tobuf(tarfile.USTAR_FORMAT)).hexdigest())
PY
}

for file in $built; do
  sum_a=$(sha256sum <"$a/build/$file" | cut -c1-64)
  sum_b=$(sha256sum <"$b/build/$file" | cut -c1-64)
  if [ "$sum_a" = "$sum_b" ]; then
    pass "$file is the same in both builds: $sum_a"
    continue
  fi
  fail "$file differs between the builds ($sum_a vs $sum_b):"
  case $file in
    *.exe)
      x86_64-w64-mingw32-objdump -p "$a/build/$file" >"$work/a.objdump" 2>&1 || true
      x86_64-w64-mingw32-objdump -p "$b/build/$file" >"$work/b.objdump" 2>&1 || true
      diff "$work/a.objdump" "$work/b.objdump" | head -40 >&2 || true
      echo "differing bytes (offset, octal values), first 20:" >&2
      cmp -l "$a/build/$file" "$b/build/$file" | head -20 >&2 || true ;;
    */flightmode)
      readelf -lSW "$a/build/$file" >"$work/a.readelf" 2>&1 || true
      readelf -lSW "$b/build/$file" >"$work/b.readelf" 2>&1 || true
      diff "$work/a.readelf" "$work/b.readelf" | head -40 >&2 || true
      echo "differing bytes (offset, octal values), first 20:" >&2
      cmp -l "$a/build/$file" "$b/build/$file" | head -20 >&2 || true ;;
    *.zip)
      zip_listing "$a/build/$file" >"$work/a.list.txt"
      zip_listing "$b/build/$file" >"$work/b.list.txt"
      diff "$work/a.list.txt" "$work/b.list.txt" >&2 || true ;;
    *.tar.gz)
      tar_listing "$a/build/$file" >"$work/a.list.txt"
      tar_listing "$b/build/$file" >"$work/b.list.txt"
      diff "$work/a.list.txt" "$work/b.list.txt" >&2 || true ;;
    *.txt|*.sha256)
      diff "$a/build/$file" "$b/build/$file" >&2 || true ;;
  esac
done

# The same bytes must hold every file a player gets: the Steam Deck launcher too, runnable.
python3 tests/release/archive_entries.py "$a/build/release-linux/$tgzname" |
  grep -q "^${tgzname%.tar.gz}/flightmode.desktop 755 " &&
  pass "the .tar.gz compared holds the launcher flightmode.desktop (755)" ||
  fail "the .tar.gz compared holds no flightmode.desktop of mode 755"

# FLIGHTMODE_SHARE_RELEASE=DIR (scripts/test.sh): the first build, a release made from scratch in a
# fresh clone, goes to DIR's build folders for check_release.sh to check there instead of making
# the same bytes again (share_release.sh says when). Taken before the repacks below change it.
# A copy that fails (a full disk) fails this test, which goes on with its checks; it leaves no
# release files there, so the release check makes its own rather than refuse half of one.
share_for_check "$a"

# Where the entries' time comes from, repacked in the first clone; the ZIP and the .tar.gz (its
# entries and its gzip header) must carry the same one, as UTC.
entry_times() {  # the distinct times in both archives, on one line
  { python3 tests/release/archive_entries.py "$a/build/release/$1-win64.zip" | cut -d' ' -f3-4
    python3 tests/release/archive_entries.py "$a/build/release-linux/$1-linux-x86_64.tar.gz" |
      sed -n 's/^gzip mtime=\([0-9]*\) .*/@\1/p; s/^[^ ]* [0-7]* \([0-9-]* [0-9:]*\) uid=.*/\1/p' |
      while read -r stamp; do
        case $stamp in @*) date -u -d "$stamp" '+%Y-%m-%d %H:%M:%S' ;; *) echo "$stamp" ;; esac
      done
  } | LC_ALL=C sort -u | tr '\n' ' '
}
commit_time=$(git -C "$a" log -1 --format=%ct)
commit_stamp=$(date -u -d "@$((commit_time - commit_time % 2))" '+%Y-%m-%d %H:%M:%S')
# A ZIP's times have two-second steps: an odd commit time would give the .tar.gz one second more.
got=$(entry_times "flightmode-$version")
if [ $((commit_time % 2)) -eq 0 ]; then expected="$commit_stamp "; else
  expected="$commit_stamp $(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S') "; fi
[ "$got" = "$expected" ] && pass "without SOURCE_DATE_EPOCH the entries carry the last commit's time $got" ||
  fail "without SOURCE_DATE_EPOCH the entries carry '$got', not the last commit's time '$expected'"

# SOURCE_DATE_EPOCH|the one time both archives must carry
while IFS='|' read -r epoch expected; do
  got="(cpack failed)"
  if (cd "$a" && for preset in release release-linux; do
        SOURCE_DATE_EPOCH=$epoch cpack --preset "$preset" || exit 1
      done) >"$work/sde.log" 2>&1; then
    got=$(entry_times "flightmode-$version")
  else
    tail -20 "$work/sde.log" >&2
  fi
  [ "$got" = "$expected " ] && pass "SOURCE_DATE_EPOCH=$epoch gives $got" ||
    fail "SOURCE_DATE_EPOCH=$epoch gives '$got', not '$expected'"
done <<CASES
1700000000|2023-11-14 22:13:20
315532799|1980-01-01 00:00:00
CASES

# Without git nothing names the commit: no release, only a local build, dated 1980.
mv "$a/.git" "$work/a.git"
if (cd "$a" && GIT_CEILING_DIRECTORIES="$work" cpack --preset release) >"$work/nogit.log" 2>&1; then
  fail "a tree without git was packed as the release"
elif ! log_says "$work/nogit.log" "is not a git clone"; then
  cat "$work/nogit.log" >&2
  fail "a tree without git was refused without saying that it is not a git clone"
else
  pass "a tree without git is refused as the release"
fi
got=$(cd "$a" && GIT_CEILING_DIRECTORIES="$work" FLIGHTMODE_LOCAL_BUILD=1 cpack --preset release >"$work/nogit.log" 2>&1 &&
      python3 "$root/tests/release/archive_entries.py" "build/release/flightmode-$version-local-win64.zip" | cut -d' ' -f3- | sort -u) ||
  { cat "$work/nogit.log" >&2; got="(cpack failed)"; }
[ "$got" = "1980-01-01 00:00:00" ] && pass "a local build of a tree without git gives $got" ||
  fail "a local build of a tree without git gives $got, not 1980-01-01 00:00:00"

finish_checks "two release builds give the same bytes"
