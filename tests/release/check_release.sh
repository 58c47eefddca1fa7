#!/bin/sh
# Checks the player's downloads as they will be published: the Windows ZIP (cmake --workflow
# --preset release) and the Linux .tar.gz (release-linux), each with its .sha256 and build record.
# When build/release or build/release-linux holds a release, those files are checked as they are,
# never rebuilt (a rebuild would put an unsigned ZIP where a signed one was), and the check refuses
# when they are incomplete, their record names another commit than HEAD, or their entries carry
# another time than the commit's. Only when neither folder holds a release (a clean clone, or only
# a local build) does it run both workflows itself, and with FLIGHTMODE_CHECK_SHARED_RELEASE=1
# (scripts/test.sh, whose reproducible stage shares its first build) it refuses to make the release.
# A local build can pass every check but is never called ready to ship; nor is any commit but the
# one tagged v<version> whose CHANGELOG.md has the version's dated section (a wrong tag is refused),
# nor a tag that origin, asked, has on another commit, has not, or cannot say where it has.
#
# Each archive against its .sha256, and its record: the commit, the tree, the program's hash, a
# version for each package, no path or user name of this machine. The ZIP: its entries and their
# modes and time, that the .exe imports only what Windows 7 has (windows7_imports.txt), its
# hardening flags, size, symbols, version resource, icon, manifest and subsystem, its signature as
# the record states it (without it, the record's unsigned .exe) and its signer's certificate
# (valid now, for code signing, chained to FLIGHTMODE_SIGN_CAFILE when that is set), and that it
# does its job under Wine when started from the unpacked folder. The player guide in both
# archives: the commit's template with this version filled in, BOM, CRLF, Chinese first, naming
# this version's downloads and no other file or version, its hash line naming only commands and
# types from lists of what PowerShell 2.0 and .NET 2.0 have (not run: nothing here has them).
# The .tar.gz: its entries, modes, owner and time, a static stripped x86-64 program that switches
# flight mode on in a scratch $HOME/.local/share, as on a Steam Deck, and its launcher started as
# a desktop starts it.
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

refuse() {
  echo "check_release: FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || refuse "no project(flightmode VERSION ...) in CMakeLists.txt"
IFS=. read -r major minor patch <<EOF
$version
EOF
head=$(git rev-parse HEAD) || refuse "$root is not a git clone"

# Only the commit tagged v<version>, the one `git clone --branch v<version>` reaches, makes the
# release, and its CHANGELOG.md must have the version's dated section. Any other commit's files
# go through the same checks but are not called ready to ship (CI's clean clone is untagged).
# Told before anything is built: a wrong tag is refused at once.
tag="v$version"
tag_commit=$(git rev-parse -q --verify "refs/tags/$tag^{commit}" 2>/dev/null) || tag_commit=""
# What a maintainer does when a release clone holds the wrong files: a new clone, never a rebuild
# over them (docs/releasing.md, "When a build or check fails after tagging"). Only the folder step 5
# makes is named for removal: the check may run in the maintainer's own clone.
case ${root##*/} in
  "flightmode-release-$version") redo="remove this release clone (rm -rf $root)" ;;
  *) redo="remove the release clone (../flightmode-release-$version beside your clone)" ;;
esac
redo="$redo and make the release again from a fresh clone of the tag (docs/releasing.md, step 5)"
if [ "$tag_commit" = "$head" ]; then
  dated="^## \\[$(printf '%s' "$version" | sed 's/\./\\./g')\\] - [0-9]\\{4\\}-[0-9][0-9]-[0-9][0-9][[:space:]]*\$"
  git show "$head:CHANGELOG.md" 2>/dev/null | grep -q "$dated" ||
    refuse "HEAD is tagged $tag, but its CHANGELOG.md has no dated section '## [$version] - YYYY-MM-DD':" \
      "delete the tag (git tag -d $tag), add the section, commit, and tag that commit $tag"
  # A release clone is made from the maintainer's clone, its origin. When the tag was moved there
  # since, this clone still holds the old tag and its commit, and its files would ship under a tag
  # that names another commit. An origin without the tag has had it deleted (a tag being moved,
  # half done), and one that cannot be asked cannot vouch for it either.
  origin_url=$(git config --get remote.origin.url) ||
    refuse "HEAD is tagged $tag, but this clone has no remote origin to say where $tag is now, so these files" \
      "are not to be published: $redo"
  # Asked without a prompt (the check may run unattended, and an origin that wants a password
  # cannot vouch for the tag here) and for at most origin_seconds: an origin answers ls-remote in
  # a second or two even over a slow link, so one silent for 30 s is taken as not answering.
  # timeout signals its whole process group, git's remote helper included.
  # FLIGHTMODE_ORIGIN_SECONDS is for the tests, which wait less.
  origin_seconds=${FLIGHTMODE_ORIGIN_SECONDS:-30}
  origin_status=0
  GIT_TERMINAL_PROMPT=0 timeout "$origin_seconds" git ls-remote --tags origin "refs/tags/$tag" "refs/tags/$tag^{}" \
    >"$work/origin-tag" 2>"$work/origin-tag.log" || origin_status=$?
  if [ "$origin_status" -ne 0 ]; then
    if [ "$origin_status" -eq 124 ]; then
      origin_said="no answer within $origin_seconds s"
    else
      origin_said="git: $(grep -m1 . "$work/origin-tag.log")"
    fi
    refuse "HEAD is tagged $tag, but its origin ($origin_url) cannot be reached to say where $tag is now" \
      "($origin_said), so these files are not to be published: check again where origin can be reached, or $redo"
  fi
  origin_commit=$(awk -v tag="refs/tags/$tag" '$2 == tag "^{}" { peeled = $1 } $2 == tag { plain = $1 }
    END { print (peeled != "" ? peeled : plain) }' "$work/origin-tag")
  if [ -z "$origin_commit" ]; then
    refuse "HEAD is tagged $tag, but origin ($origin_url) has no tag $tag: it was deleted there after this" \
      "clone was made (or this clone was made from another repository), so these files are not to be" \
      "published: tag the commit to release in your clone, then $redo"
  elif [ "$origin_commit" != "$head" ]; then
    refuse "HEAD is tagged $tag, but origin ($origin_url) now has $tag at the commit $origin_commit, not at" \
      "$head: the tag moved after this clone was made, and these files are not the release it names: $redo"
  fi
else
  other=$(git tag --points-at HEAD --list 'v*' | head -1)
  [ -z "$other" ] || refuse "HEAD is tagged $other, but CMakeLists.txt carries the version $version"
fi
win=build/release
linux=build/release-linux

# The release's files (not a local build's) in either folder.
releases=$(find "$win" "$linux" -maxdepth 1 -type f -name 'flightmode-*' ! -name 'flightmode-*-local-*' 2>/dev/null |
  LC_ALL=C sort | tr '\n' ' ')
local=""
if [ -n "$releases" ]; then
  echo "check_release: checking the release files as they are, without rebuilding them: $releases"
else
  # A tree with uncommitted changes or new files gives no release, only a local build: a
  # developer's run checks that one (CI's clean clone checks the release itself).
  if [ "${FLIGHTMODE_LOCAL_BUILD:-}" = 1 ] || [ -n "$(git status --porcelain --untracked-files=all 2>/dev/null)" ]; then
    export FLIGHTMODE_LOCAL_BUILD=1
    local=-local
    echo "check_release: no release in $win or $linux, and uncommitted changes or FLIGHTMODE_LOCAL_BUILD=1: making a local build"
  else
    # scripts/test.sh's release check checks the release that its reproducible stage made in a
    # fresh clone and shared here: one made here would hide that the sharing broke.
    [ "${FLIGHTMODE_CHECK_SHARED_RELEASE:-}" != 1 ] ||
      refuse "no release in $win or $linux to check: FLIGHTMODE_CHECK_SHARED_RELEASE=1 asks for the one the" \
        "reproducible test built in a fresh clone and shared here (FLIGHTMODE_SHARE_RELEASE), and it is not" \
        "there (that test's output says why); none is made here"
    echo "check_release: no release in $win or $linux: making one with both workflows"
  fi
  if [ -n "$(find "$win" "$linux" -maxdepth 1 -type f -name 'flightmode-*-local-*' 2>/dev/null)" ]; then
    echo "check_release: the local build there is no release and is made again"
  fi
  for preset in release release-linux; do
    if ! cmake --workflow --preset "$preset" >"$work/workflow-$preset.log" 2>&1; then
      cat "$work/workflow-$preset.log" >&2
      refuse "cmake --workflow --preset $preset"
    fi
  done
fi

# The player guide the downloads must carry: the commit's template for a release that is there (the
# tree may have changed since), the tree's for one made here, with this version's download names
# filled in. A local build's guide names the release's files, not its own -local- ones.
if [ -n "$releases" ]; then
  git show "$head:packaging/README.txt" >"$work/README.template"
else
  cp packaging/README.txt "$work/README.template"
fi
sed "s/@PROJECT_VERSION@/$version/g" "$work/README.template" >"$work/README.source"

# The time every entry must carry: the commit's, as a rebuild from the tag gives it with
# SOURCE_DATE_EPOCH unset (docs/releasing.md), or, for files made here, SOURCE_DATE_EPOCH when it
# is set; moved into the years a ZIP can date, as the build moves it.
if [ -z "$releases" ] && [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  release_time=$SOURCE_DATE_EPOCH release_time_from=SOURCE_DATE_EPOCH
else
  release_time=$(git log -1 --format=%ct HEAD) release_time_from="the commit's time"
fi
if [ "$release_time" -lt 315532800 ]; then
  release_time=315532800
elif [ "$release_time" -gt 4354819198 ]; then
  release_time=4354819198
fi
utc_stamp() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }

zip="$win/flightmode-$version$local-win64.zip"
tgz="$linux/flightmode-$version$local-linux-x86_64.tar.gz"
zip_record="$win/flightmode-$version$local-win64.buildinfo.txt"
tgz_record="$linux/flightmode-$version$local-linux-x86_64.buildinfo.txt"

# Each folder holds one download: its archive, .sha256 and record, of this version and of HEAD,
# and no other file with a release's name.
for download in "release|$zip|$zip_record" "release-linux|$tgz|$tgz_record"; do
  IFS='|' read -r preset archive record <<EOF
$download
EOF
  dir=${archive%/*}
  expected=$(printf '%s\n' "$archive" "$archive.sha256" "$record" | LC_ALL=C sort | tr '\n' ' ')
  got=$(find "$dir" -maxdepth 1 -type f -name 'flightmode-*' 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
  # A release being cut is made again in a fresh clone; other commits' files are made again here.
  again="make it again with cmake --workflow --preset $preset"
  other_commit="check out that commit, or $again"
  if [ "$tag_commit" = "$head" ]; then again=$redo other_commit=$redo; fi
  [ -n "$got" ] || refuse "$dir holds no download (a failed run leaves none): $again"
  [ "$got" = "$expected" ] ||
    refuse "$dir holds '$got', not the download '$expected': it is incomplete or another version's; $again"
  made_from=$(sed -n 's/^commit: //p' "$record")
  [ "$made_from" = "$head" ] ||
    refuse "$record names the commit '$made_from', but this clone's HEAD is $head: these files are" \
      "not this commit's release; $other_commit"
  # Packed again with another time (as the reproducible test repacks its first build, down to
  # 1980-01-01), the archive is not the one a rebuild gives: the record says which time the entries
  # carry, and the layout checks below hold them to it.
  recorded=$(sed -n 's/^[a-z]* entry time: .* = \([0-9]*\) (.*/\1/p' "$record")
  [ -n "$recorded" ] || refuse "$record gives no entry time"
  [ "$recorded" = "$release_time" ] ||
    refuse "$record dates the entries $(utc_stamp "$recorded") ($(sed -n 's/^[a-z]* entry time: .* (\(.*\))$/\1/p' "$record"))," \
      "not $(utc_stamp "$release_time"), $release_time_from: these files were packed with another time than" \
      "this commit's release; $again"
  (cd "$dir" && sha256sum -c --quiet "${archive##*/}.sha256") &&
    pass "$archive matches its .sha256" || fail "$archive does not match its .sha256"
  # Nothing of this machine's folders or user, and the tree the record says it was made from.
  for private in "$root" "$HOME"; do
    if grep -qF -- "$private" "$record"; then fail "$record holds $private"; fi
  done
  if grep -qw -- "$(id -un)" "$record"; then fail "$record holds the user name $(id -un)"; fi
  if [ -n "$local" ]; then
    grep -qxF "tree: a LOCAL BUILD (FLIGHTMODE_LOCAL_BUILD=1), not a release" "$record" ||
      fail "$record does not say that it is a local build"
  else
    grep -qxF "tree: the commit, with no uncommitted changes" "$record" ||
      fail "$record does not say that it is the commit with no uncommitted changes"
  fi
done

# The time each archive's entries carry, as its record gives it; a ZIP's has two-second steps.
entry_stamp() {  # RECORD STEP
  seconds=$(sed -n 's/^[a-z]* entry time: .* = \([0-9]*\) (.*/\1/p' "$1")
  [ -n "$seconds" ] || refuse "$1 gives no entry time"
  date -u -d "@$((seconds - seconds % $2))" '+%Y-%m-%d %H:%M:%S'
}
zip_stamp=$(entry_stamp "$zip_record" 2)
tgz_stamp=$(entry_stamp "$tgz_record" 1)

# The ZIP's record: the unsigned .exe's hash, its packages, and whether the ZIP's .exe is signed.
before=$failures
grep -qxF -- "flightmode.exe unsigned sha256: $(sha256sum <"$win/flightmode.exe" | cut -c1-64)" "$zip_record" ||
  fail "$zip_record does not give the SHA-256 of $win/flightmode.exe"
for package in cmake cmake-data g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev mingw-w64-common zlib1g "python3\.[0-9]*-minimal"; do
  grep -q "^  $package [0-9]" "$zip_record" || fail "$zip_record gives no version of $package"
done
[ "$failures" -ne "$before" ] || pass "the ZIP's record names commit, unsigned .exe and package versions"
signed=no
if grep -q '^flightmode.exe in the zip: signed' "$zip_record"; then
  signed=yes
elif ! grep -qxF 'flightmode.exe in the zip: unsigned' "$zip_record"; then
  fail "$zip_record says neither that the .exe is signed nor that it is unsigned"
fi
for asked in FLIGHTMODE_SIGN_PFX FLIGHTMODE_SIGN_CAFILE; do
  if [ -n "$(printenv "$asked")" ] && [ "$signed" = no ]; then
    fail "$asked is set, so a signed release was asked for, but $zip holds an unsigned .exe"
  fi
done

# Layout: the program and the readme, nothing else, at the top of the archive, with the modes
# docs/releasing.md promises (755 and 644, which unzip on Linux or macOS keeps) and the record's time.
python3 tests/release/archive_entries.py "$zip" >"$work/zip-entries.txt"
printf '%s\n' "README.txt 644 $zip_stamp" "flightmode.exe 755 $zip_stamp" >"$work/zip-entries.expected"
if cmp -s "$work/zip-entries.txt" "$work/zip-entries.expected"; then
  pass "ZIP holds README.txt (644) and flightmode.exe (755), dated $zip_stamp"
else
  fail "the ZIP's entries are not README.txt 644 and flightmode.exe 755 at $zip_stamp:"
  diff "$work/zip-entries.expected" "$work/zip-entries.txt" >&2 || true
fi

unpacked="$work/unpacked"
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$root/$zip")
exe="$unpacked/flightmode.exe"
[ -f "$exe" ] || refuse "no flightmode.exe in the ZIP"

# The signer's certificate, the publisher a player's Windows shows: valid now (neither expired
# nor yet to come), made for code signing, and, when FLIGHTMODE_SIGN_CAFILE names the CA
# certificates the maintainer trusts, chained to them. A certificate that fails is refused at once,
# before the long checks, each reason naming its subject and dates.
check_signer() {  # EXE
  before=$failures
  osslsigncode extract-signature -in "$1" -out "$work/signature.der" >"$work/signature.log" 2>&1 &&
    openssl pkcs7 -inform DER -in "$work/signature.der" -print >"$work/signature.txt" 2>>"$work/signature.log" &&
    openssl pkcs7 -inform DER -in "$work/signature.der" -print_certs -out "$work/certificates.pem" \
      2>>"$work/signature.log" ||
    refuse "cannot read the signature of flightmode.exe: $(tail -3 "$work/signature.log")"
  # The signer info names its certificate by issuer and serial; the serial picks it out of the
  # certificates the signature carries (the chain, a timestamp's).
  serial=$(sed -n '/signer_info:/,$ s/^ *serial: *//p' "$work/signature.txt" | head -1)
  rm -rf "$work/certificates"
  mkdir "$work/certificates"
  awk -v dir="$work/certificates" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/" n ".pem") }' \
    "$work/certificates.pem"
  signer=""
  for certificate in "$work"/certificates/*.pem; do
    [ -f "$certificate" ] || continue
    hex=$(openssl x509 -in "$certificate" -noout -serial | sed 's/^serial=//')
    # The signer info prints a small serial in decimal, a large one as 0x... hex.
    if python3 -c 'import sys; sys.exit(int(sys.argv[1], 0) != int(sys.argv[2], 16))' "$serial" "$hex" 2>/dev/null; then
      signer=$certificate
      break
    fi
  done
  [ -n "$signer" ] || refuse "flightmode.exe's signature carries no certificate with its signer's serial '$serial'"
  subject=$(openssl x509 -in "$signer" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
  not_before=$(date -u -d "$(openssl x509 -in "$signer" -noout -startdate | sed 's/^notBefore=//')" +%s)
  not_after=$(date -u -d "$(openssl x509 -in "$signer" -noout -enddate | sed 's/^notAfter=//')" +%s)
  utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }
  about="the signing certificate \"$subject\" (notBefore $(utc "$not_before"), notAfter $(utc "$not_after"))"
  now=$(date -u +%s)
  if [ "$now" -gt "$not_after" ]; then
    fail "flightmode.exe is signed with an expired certificate: $about; sign it with a valid one"
  elif [ "$now" -lt "$not_before" ]; then
    fail "flightmode.exe is signed with a certificate that is not valid yet: $about; sign it with a valid one"
  fi
  openssl x509 -in "$signer" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' ||
    fail "flightmode.exe is signed with a certificate not made for code signing (no codeSigning in its" \
      "extended key usage): $about; sign it with a code-signing certificate"
  chain=""
  if [ -n "${FLIGHTMODE_SIGN_CAFILE:-}" ]; then
    [ -f "$FLIGHTMODE_SIGN_CAFILE" ] || refuse "FLIGHTMODE_SIGN_CAFILE ($FLIGHTMODE_SIGN_CAFILE) is not a file"
    if osslsigncode verify -CAfile "$FLIGHTMODE_SIGN_CAFILE" -in "$1" >"$work/verify.log" 2>&1; then
      chain=", its chain verified against $FLIGHTMODE_SIGN_CAFILE"
    else
      fail "flightmode.exe's signature does not verify against FLIGHTMODE_SIGN_CAFILE" \
        "($FLIGHTMODE_SIGN_CAFILE): $about; osslsigncode says:" \
        "$({ grep -m1 'Error:' "$work/verify.log" || grep -m1 -i 'error' "$work/verify.log"; } | sed 's/^[[:space:]]*//')"
    fi
  fi
  if [ "$failures" -ne "$before" ]; then
    echo "check_release: the signing certificate is refused; nothing more is checked" >&2
    exit 1
  fi
  pass "signed by \"$subject\", valid from $(utc "$not_before") to $(utc "$not_after"), for code signing$chain"
}

# The .exe in the ZIP is the one the record names: itself when unsigned, without its signature
# when signed. The PE header's certificate table (data directory 4) says whether it is signed.
certificate_table=$(python3 - "$exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
# PE32+: the data directories start 112 bytes into the optional header, 8 bytes each.
print(struct.unpack_from("<I", data, pe + 24 + 112 + 8 * 4 + 4)[0])
PY
)
recorded=$(sed -n 's/^flightmode.exe unsigned sha256: //p' "$zip_record")
if [ "$signed" = yes ]; then
  [ "$certificate_table" -gt 0 ] || fail "the record says signed, but flightmode.exe in the ZIP carries no signature"
  if osslsigncode remove-signature -in "$exe" -out "$work/signature-removed.exe" >/dev/null 2>&1 &&
     [ "$(sha256sum <"$work/signature-removed.exe" | cut -c1-64)" = "$recorded" ]; then
    pass "flightmode.exe in the ZIP is signed; without its signature it is the record's unsigned .exe"
  else
    fail "flightmode.exe in the ZIP, its signature removed, is not the record's unsigned .exe $recorded"
  fi
  check_signer "$exe"
else
  [ "$certificate_table" -eq 0 ] || fail "the record says unsigned, but flightmode.exe in the ZIP carries a signature"
  [ "$(sha256sum <"$exe" | cut -c1-64)" = "$recorded" ] &&
    pass "flightmode.exe in the ZIP is unsigned and is the record's .exe" ||
    fail "flightmode.exe in the ZIP is not the record's unsigned .exe $recorded"
fi

# The readme: the repository's template with this version filled in, UTF-8 with a BOM and CRLF
# only (an older Notepad may read a file without a BOM in the ANSI code page, and before Windows
# 10 1809 runs LF-only lines together), and the Chinese part first. Its hash check is pasted into
# the PowerShell a player has, which on a stock Windows 7 is 2.0 (Get-FileHash came with 4.0): one
# line, the same in both parts, that names only commands and .NET types PowerShell 2.0 on .NET 2.0
# has, finds the published .sha256 by its pattern and prints a word for every outcome the readme
# explains.
readme="$unpacked/README.txt"
cmp -s "$readme" "$work/README.source" ||
  fail "README.txt in the ZIP differs from packaging/README.txt with $version filled in"
if python3 - "$readme" "flightmode-$version-win64.zip.sha256" "$version" "flightmode-$version-linux-x86_64.tar.gz" <<'EOF'
import fnmatch, re, sys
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
published = sys.argv[2]
lines = [l for l in text.splitlines() if "ForEach-Object" in l]
if len(lines) != 2 or lines[0] != lines[1]:
    problems.append(f"{len(lines)} hash lines, not one line in each part")
line = lines[0] if lines else ""
powershell2 = {"Get-ChildItem", "ForEach-Object", "Test-Path"}
dotnet2 = {"IO.File", "BitConverter", "Security.Cryptography.SHA256"}
for command in sorted(set(re.findall(r"\b[A-Z][a-z]+-[A-Z][A-Za-z]+\b", line)) - powershell2):
    problems.append(f"the hash line uses {command}, not on this list of PowerShell 2.0 commands: {sorted(powershell2)}")
for kind in sorted(set(re.findall(r"\[([A-Za-z.]+)\]::", line)) - dotnet2):
    problems.append(f"the hash line uses [{kind}], not on this list of .NET 2.0 types: {sorted(dotnet2)}")
if "Get-FileHash" in text:
    problems.append("the readme still names Get-FileHash")
pattern = re.search(r"-Filter '([^']+)'", line)
if not pattern or not fnmatch.fnmatch(published, pattern.group(1)):
    problems.append(f"the hash line does not look for {published}")
for word in ("OK", "BAD", "MISSING", "NONE"):
    if not re.search(rf"['\"]{word}\b", line) or text.count(f"- {word}") != 2:
        problems.append(f"{word}: printed by the hash line and explained in both parts, or neither")
# The download names the guide gives are this version's, the ones published beside each other.
version, archives = sys.argv[3], {published[: -len(".sha256")], sys.argv[4]}
named = set(re.findall(r"flightmode-[A-Za-z0-9._-]*?(?:\.zip|\.tar\.gz)(?:\.sha256)?", text))
for name in sorted(named - archives - {a + ".sha256" for a in archives}):
    problems.append(f"names {name}, not a file of this release ({' '.join(sorted(archives))})")
for archive in sorted(archives):
    if not any(n.startswith(archive) for n in named):
        problems.append(f"never names {archive}")
for other in sorted(set(re.findall(r"(?<![0-9.])[0-9]+\.[0-9]+\.[0-9]+(?![0-9])", text)) - {version}):
    problems.append(f"names version {other}, not {version}")
for left in sorted(set(re.findall(r"@[A-Za-z_]+@", text))):
    problems.append(f"holds {left}, not filled in by the build")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
then
  pass "README.txt is UTF-8 with BOM, CRLF, Chinese first, names $version's downloads; its hash line names only commands and types from the PowerShell 2.0 and .NET 2.0 lists"
else
  fail "README.txt is not a readme every player's Windows shows and runs right"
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
# The prefix's own folders (Documents, Desktop, ...) link to this $HOME, as when Wine made it here,
# also when it is a copy of a prefix made elsewhere (FLIGHTMODE_WINE_TEMPLATE).
for link in "$prefix"/drive_c/users/*/*; do
  if [ -L "$link" ] && [ "$(readlink "$link")" != "$HOME" ]; then
    fail "the private prefix's $(basename "$link") links to $(readlink "$link"), not to this check's \$HOME"
  fi
done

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

# The Linux download. Its record: the program's hash and the packages whose change would change
# the bytes (the gcc packages carry its version in their names).
before=$failures
grep -qxF -- "flightmode sha256: $(sha256sum <"$linux/flightmode" | cut -c1-64)" "$tgz_record" ||
  fail "$tgz_record does not give the SHA-256 of $linux/flightmode"
for package in cmake cmake-data binutils "binutils-x86-64-linux-gnu" "g++-[0-9]*" "gcc-[0-9]*" \
    "libstdc++-[0-9]*-dev" "libgcc-[0-9]*-dev" libc6-dev zlib1g "python3\.[0-9]*-minimal"; do
  grep -q "^  $package [0-9]" "$tgz_record" || fail "$tgz_record gives no version of $package"
done
[ "$failures" -ne "$before" ] || pass "the .tar.gz's record names commit, program and package versions"

# One folder named after the archive, holding the readme (644), the program and its launcher
# (755), owned by uid and gid 0 with no names, all at the record's time, the gzip header too and
# naming no file.
top=${tgz##*/}
top=${top%.tar.gz}
python3 tests/release/archive_entries.py "$tgz" >"$work/tgz-entries.txt"
owner="uid=0 gid=0 user=- group=-"
printf '%s\n' "gzip mtime=$(sed -n 's/^tar entry time: .* = \([0-9]*\) (.*/\1/p' "$tgz_record") name=none" \
  "$top 755 $tgz_stamp $owner" "$top/README.txt 644 $tgz_stamp $owner" "$top/flightmode 755 $tgz_stamp $owner" \
  "$top/flightmode.desktop 755 $tgz_stamp $owner" >"$work/tgz-entries.expected"
if cmp -s "$work/tgz-entries.txt" "$work/tgz-entries.expected"; then
  pass "the .tar.gz holds $top/ with README.txt (644), flightmode and flightmode.desktop (755), owner 0, dated $tgz_stamp"
else
  fail "the .tar.gz's entries are not what they should be:"
  diff "$work/tgz-entries.expected" "$work/tgz-entries.txt" >&2 || true
fi
mkdir "$work/linux"
tar -xzf "$tgz" -C "$work/linux"
program="$work/linux/$top/flightmode"
[ -f "$program" ] || refuse "no $top/flightmode in $tgz"
cmp -s "$work/linux/$top/README.txt" "$work/README.source" ||
  fail "README.txt in the .tar.gz differs from packaging/README.txt with $version filled in"
cmp -s "$program" "$linux/flightmode" || fail "flightmode in the .tar.gz is not $linux/flightmode"
if [ -n "$releases" ]; then
  git show "$head:packaging/flightmode.desktop" >"$work/desktop.source"
else
  cp packaging/flightmode.desktop "$work/desktop.source"
fi
cmp -s "$work/linux/$top/flightmode.desktop" "$work/desktop.source" ||
  fail "flightmode.desktop in the .tar.gz differs from packaging/flightmode.desktop"

# A Steam Deck has none of this machine's libraries: an x86-64 program with no program interpreter
# and no dynamic section needs none. Stripped: no symbol table.
before=$failures
readelf -hW "$program" | grep -q 'Class:[[:space:]]*ELF64' && readelf -hW "$program" | grep -q 'Machine:.*X86-64' ||
  fail "flightmode is not an x86-64 ELF64 program: $(readelf -hW "$program" 2>&1 | grep -E 'Class|Machine')"
if readelf -lW "$program" | grep -qE '^[[:space:]]*(INTERP|DYNAMIC)[[:space:]]'; then
  fail "flightmode is linked dynamically: $(readelf -lW "$program" | grep -A1 INTERP | tr -s ' \n' ' ')"
fi
if readelf -SW "$program" | grep -qE '\.(symtab|debug_)'; then fail "flightmode carries symbols or debug sections"; fi
[ "$failures" -ne "$before" ] || pass "flightmode is a static, stripped x86-64 program of $(stat -c %s "$program") bytes"

# A run as a Steam Deck player does it, from the unpacked folder, with only HOME set: both games'
# files under $HOME/.local/share, LF line ends as the Linux games write them.
deck="$work/deck"
share="$deck/.local/share"
mkdir -p "$share/Euro Truck Simulator 2" "$share/American Truck Simulator"
printf '# prism3d variable config data\nuset g_developer "0"\nuset g_console "0"\nuset g_lang "zh_CN"\n' \
  >"$share/Euro Truck Simulator 2/config.cfg"
printf '# prism3d variable config data\nuset r_mode_width "1280"\nuset r_mode_height "800"\n' \
  >"$share/American Truck Simulator/config.cfg"
printf '# prism3d variable config data\nuset g_developer "1"\nuset g_console "1"\nuset g_lang "zh_CN"' >"$work/ets2.expected"
printf '# prism3d variable config data\nuset r_mode_width "1280"\nuset r_mode_height "800"\nuset g_developer "1"\nuset g_console "1"' \
  >"$work/ats.expected"
printf '请关闭游戏后运行本工具\n@quillmoth\n\n欧卡2飞行模式已启用！\n美卡飞行模式已启用！\n\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n' \
  >"$work/deck-stdout.expected"
status=0
(cd "$work/linux/$top" && env -i HOME="$deck" PATH=/usr/bin:/bin ./flightmode) </dev/null \
  >"$work/deck-stdout" 2>"$work/deck-stderr" || status=$?
[ "$status" -eq 0 ] || fail "flightmode exited with status $status: $(head -c 2000 "$work/deck-stderr")"
if cmp -s "$work/deck-stdout" "$work/deck-stdout.expected"; then
  pass "on Linux the output is exactly the messages, both games switched on"
else
  fail "on Linux the output differs from the messages:"
  diff "$work/deck-stdout.expected" "$work/deck-stdout" >&2 || true
fi
cmp -s "$share/Euro Truck Simulator 2/config.cfg" "$work/ets2.expected" &&
  cmp -s "$share/American Truck Simulator/config.cfg" "$work/ats.expected" &&
  pass "both games' config.cfg under \$HOME/.local/share have flight mode on and every other line kept" ||
  fail "a config.cfg under \$HOME/.local/share is not what it should be: $(head -c 400 "$share/Euro Truck Simulator 2/config.cfg" | od -c | head -5)"

# The launcher as a desktop starts it (GLib's Desktop Entry reader, with a stand-in for the
# terminal that runs what it is given), from a download unpacked into a folder whose name has a
# space and Chinese, with a scratch $HOME: flightmode beside it switches ETS2's file on.
before=$failures
desktop="$work/linux/$top/flightmode.desktop"
for line in "Type=Application" "Terminal=true" "Name=.*" "Name\[zh_CN\]=.*" "Comment\[zh_CN\]=.*" "Exec=.*%k.*"; do
  grep -qx -- "$line" "$desktop" || fail "flightmode.desktop has no line $line"
done
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null ||
  refuse "the launcher check needs Debian's python3-gi and gir1.2-glib-2.0 (scripts/setup.sh)"
downloads="$work/我的 下载"
mkdir "$downloads" "$work/bin" "$work/launcher-home"
tar -xzf "$tgz" -C "$downloads"
# The terminal a desktop finds on PATH: xterm -e COMMAND ARGS... runs the command in it, and
# this one on the same stdin and stdout, ending with the command's status.
printf '#!/bin/sh\n[ "$1" = -e ] || { echo "xterm: no -e COMMAND" >&2; exit 2; }\nshift\nexec "$@"\n' >"$work/bin/xterm"
chmod 755 "$work/bin/xterm"
ln -s "$(command -v sh)" "$work/bin/sh"
ln -s "$(command -v dirname)" "$work/bin/dirname"
share="$work/launcher-home/.local/share"
mkdir -p "$share/Euro Truck Simulator 2"
printf 'uset g_developer "0"\nuset g_console "0"\n' >"$share/Euro Truck Simulator 2/config.cfg"
printf '请关闭游戏后运行本工具\n@quillmoth\n\n欧卡2飞行模式已启用！\n未检测到美卡配置文件！\n\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n' \
  >"$work/launcher-stdout.expected"
status=0
(cd "$work" && env -i HOME="$work/launcher-home" PATH="$work/bin" \
  /usr/bin/python3 "$root/tests/release/desktop_launch.py" "$downloads/$top/flightmode.desktop") </dev/null \
  >"$work/launcher-stdout" 2>"$work/launcher-stderr" || status=$?
[ "$status" -eq 0 ] || fail "flightmode.desktop ended with status $status: $(head -c 2000 "$work/launcher-stderr")"
cmp -s "$work/launcher-stdout" "$work/launcher-stdout.expected" || {
  fail "flightmode.desktop did not show flightmode's messages:"
  diff "$work/launcher-stdout.expected" "$work/launcher-stdout" >&2 || true
}
[ "$(cat "$share/Euro Truck Simulator 2/config.cfg")" = "$(printf 'uset g_developer "1"\nuset g_console "1"')" ] ||
  fail "flightmode.desktop left ETS2's config.cfg as: $(head -c 400 "$share/Euro Truck Simulator 2/config.cfg")"
[ "$failures" -ne "$before" ] ||
  pass "flightmode.desktop, double-clicked in a folder named '我的 下载', runs flightmode in a terminal and switches the file on"

downloads="$zip ($( [ "$signed" = yes ] && echo signed || echo unsigned)) and $tgz"
if [ -n "$local" ]; then
  finish_checks "$downloads pass their checks, but they are a local build: not for publishing"
fi
if [ "$tag_commit" = "$head" ]; then
  pass "HEAD is the tag $tag, and its CHANGELOG.md has the dated section [$version]"
  finish_checks "$downloads, with their .sha256 and .buildinfo.txt, are ready to ship"
fi
finish_checks "$downloads, with their .sha256 and .buildinfo.txt, pass their checks, but HEAD is not\
 tagged $tag${tag_commit:+ ($tag is the commit $tag_commit)}: the commit must be tagged $tag, with\
 CHANGELOG.md's dated section [$version], before they are published"
