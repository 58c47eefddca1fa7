#!/bin/sh
# Signing with throwaway certificates: the release command signs flightmode.exe when
# FLIGHTMODE_SIGN_PFX and FLIGHTMODE_SIGN_PASSWORD_FILE are set. The signed ZIP passes the whole
# release check (Wine run included), its chain verified against FLIGHTMODE_SIGN_CAFILE, without
# being called ready to ship while its commit is untagged; tagged v<version>, the same files, left
# as they are, are ready to ship when the check runs without the signing variables. The .exe
# verifies against the CA, and with the signature removed it is byte for byte the unsigned build,
# which is what lets anyone check a signed download against the source. The check refuses a
# certificate that has expired, is not valid yet, is not made for code signing, or does not chain
# to the CA file given, naming its subject and dates. The password never reaches a command line,
# a log or the build tree. Signing the same commit again gives the same ZIP. A bad key, a wrong
# password or half a setting fails the release and leaves no file with the release's name, not
# even an earlier run's or CPack's staging copy; a .pfx without the key is named as the cause.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD
unset FLIGHTMODE_SIGN_PFX FLIGHTMODE_SIGN_PASSWORD_FILE FLIGHTMODE_SIGN_TIMESTAMP_URL FLIGHTMODE_SIGN_CAFILE

check_name=signing_test
. tests/release/release_check_lib.sh

scratch_folder signing

# The throwaway keys, each in a .pfx under a password with a space and a trailing newline, as
# `echo ... >file` leaves it. The signer's certificate comes from a CA of its own, which its .pfx
# carries too, as a bought one's does; the others are their own issuers. The signer's serial is
# small, which a signature prints in decimal; the others' are long, printed in hex.
keys="$work/keys"
mkdir -m 700 "$keys"
password="throwaway pass $(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$keys/password"
printf 'not the password\n' >"$keys/wrong-password"
# self_signed NAME CLOCK EXTENSION: a certificate valid for two days from CLOCK (faketime's -f).
self_signed() {
  faketime -f "$2" openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=flightmode $1" \
    -addext "$3" -keyout "$keys/$1.key" -out "$keys/$1.pem" >>"$work/openssl.log" 2>&1
}
pfx() {  # NAME [CHAIN]
  openssl pkcs12 -export -inkey "$keys/$1.key" -in "$keys/$1.pem" ${2:+-certfile "$2"} \
    -out "$keys/$1.pfx" -passout "file:$keys/password" >>"$work/openssl.log" 2>&1
}
if ! { self_signed "test CA" +0d "basicConstraints=critical,CA:TRUE" &&
       self_signed "other CA" +0d "basicConstraints=critical,CA:TRUE" &&
       openssl req -newkey rsa:2048 -nodes -subj "/CN=flightmode test signer" -keyout "$keys/signer.key" \
         -out "$keys/signer.csr" >>"$work/openssl.log" 2>&1 &&
       printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
         "extendedKeyUsage=codeSigning" >"$keys/signer.ext" &&
       openssl x509 -req -in "$keys/signer.csr" -CA "$keys/test CA.pem" -CAkey "$keys/test CA.key" \
         -set_serial 4096 -days 2 -extfile "$keys/signer.ext" \
         -out "$keys/signer.pem" >>"$work/openssl.log" 2>&1 &&
       pfx signer "$keys/test CA.pem" &&
       self_signed "expired signer" -10d "extendedKeyUsage=codeSigning" && pfx "expired signer" &&
       self_signed "future signer" +10d "extendedKeyUsage=codeSigning" && pfx "future signer" &&
       self_signed "server" +0d "extendedKeyUsage=serverAuth" && pfx server; }; then
  cat "$work/openssl.log" >&2
  echo "signing_test: FAIL: openssl could not make the test certificates" >&2
  exit 1
fi
printf 'not a pfx\n' >"$keys/broken.pfx"
# The certificate without its key, as a certificate store exports it when its key is not marked
# exportable.
if ! openssl pkcs12 -export -nokeys -in "$keys/signer.pem" -out "$keys/certificate-only.pfx" \
      -passout "file:$keys/password" >>"$work/openssl.log" 2>&1; then
  cat "$work/openssl.log" >&2
  echo "signing_test: FAIL: openssl could not make the certificate-only .pfx" >&2
  exit 1
fi

# osslsigncode as the release calls it, through a wrapper that keeps each command line, so we
# can look for the password where the process list would show it.
real=$(command -v osslsigncode) || { echo "signing_test: FAIL: osslsigncode is not installed" >&2; exit 1; }
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<WRAP
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-argv"
exec "$real" "\$@"
WRAP
chmod +x "$work/bin/osslsigncode"

version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
clone="$work/signed clone"
worktree_clone "$clone"
changelog_section "$clone" "$version" yes

# The signed release, checked the way the unsigned one is: layout, resources, a run under Wine.
# Its commit is not tagged yet: it passes, and is not ready to ship.
if PATH="$work/bin:$PATH" FLIGHTMODE_SIGN_PFX="$keys/signer.pfx" FLIGHTMODE_SIGN_PASSWORD_FILE="$keys/password" \
    FLIGHTMODE_SIGN_CAFILE="$keys/test CA.pem" "$clone/tests/release/check_release.sh" >"$work/check.log" 2>&1 &&
   grep -q 'signed by "CN=flightmode test signer", .*, for code signing, its chain verified against' "$work/check.log" &&
   log_says "$work/check.log" "but HEAD is not tagged v$version: the commit must be tagged v$version" &&
   ! grep -q "ready to ship" "$work/check.log"; then
  pass "the signed release of an untagged commit passes check_release.sh, chain verified, not ready to ship"
else
  cat "$work/check.log" >&2
  fail "the signed release of an untagged commit does not pass check_release.sh as it should"
fi
git -C "$clone" tag "v$version"
# The release check asks the clone's origin where the tag is: as in a release clone, it is the
# repository that holds the tag.
git clone -q --bare "$clone" "$work/origin.git"
git -C "$clone" remote set-url origin "$work/origin.git"
zip="$clone/build/release/flightmode-$version-win64.zip"
unsigned="$clone/build/release/flightmode.exe"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
signed="$work/unpacked/flightmode.exe"

# The release check, run again on the tag without the signing variables, checks the signed files
# as they are (it must not put an unsigned ZIP in their place), and they are ready to ship.
cp "$zip" "$work/checked-signed.zip"
if "$clone/tests/release/check_release.sh" >"$work/check-again.log" 2>&1 &&
   grep -q "win64.zip (signed) and .* are ready to ship" "$work/check-again.log" &&
   cmp -s "$zip" "$work/checked-signed.zip"; then
  pass "check_release.sh run again on the tag without the signing variables: the signed ZIP left as it was, ready to ship"
else
  cat "$work/check-again.log" >&2
  fail "check_release.sh run again without the signing variables did not pass the signed ZIP as it was"
fi

# One check for both: it passes for the signed .exe, so it can fail for the unsigned one.
# (Without the CA, verify fails for a signed .exe too: the test CA is trusted by no one.)
signed_by_test_key() { "$real" verify -CAfile "$keys/test CA.pem" -in "$1"; }
if signed_by_test_key "$signed" >"$work/verify.log" 2>&1; then
  pass "the signed .exe verifies against the test CA"
else
  cat "$work/verify.log" >&2
  fail "the signed .exe does not verify against the test CA"
fi
if signed_by_test_key "$unsigned" >/dev/null 2>&1; then
  fail "build/release/flightmode.exe is signed"
else
  pass "build/release/flightmode.exe is not signed"
fi
"$real" remove-signature -in "$signed" -out "$work/removed.exe" >/dev/null 2>&1 ||
  fail "osslsigncode remove-signature failed"
if cmp -s "$work/removed.exe" "$unsigned"; then
  pass "signature removed, the .exe is the unsigned build: $(sha256sum <"$unsigned" | cut -c1-64)"
else
  fail "signature removed, the .exe differs from the unsigned build:"
  cmp -l "$work/removed.exe" "$unsigned" | head -20 >&2 || true
fi

# The signing time is the ZIP entries' time, not the clock: signing the same commit with the
# same key again gives the same ZIP, so a maintainer can repeat a signed release.
cp "$zip" "$work/first-signed.zip"
if (cd "$clone" && PATH="$work/bin:$PATH" FLIGHTMODE_SIGN_PFX="$keys/signer.pfx" \
      FLIGHTMODE_SIGN_PASSWORD_FILE="$keys/password" cmake --workflow --preset release) >"$work/again.log" 2>&1; then
  if cmp -s "$zip" "$work/first-signed.zip"; then
    pass "signed again, the ZIP is the same: $(sha256sum <"$zip" | cut -c1-64)"
  else
    fail "signed again, the ZIP differs from the first signed one"
  fi
else
  cat "$work/again.log" >&2
  fail "the second signed release failed"
fi

# What a reviewer compares: an unsigned rebuild's record differs from the signed release's only
# in saying that the .exe is unsigned and in naming no osslsigncode.
record="$clone/build/release/flightmode-$version-win64.buildinfo.txt"
cp "$record" "$work/signed.buildinfo.txt"
if (cd "$clone" && cmake --workflow --preset release) >"$work/rebuild.log" 2>&1; then
  diff "$record" "$work/signed.buildinfo.txt" | grep '^[<>]' >"$work/record.diff" || true
  if printf '%s\n' "< flightmode.exe in the zip: unsigned" \
       "> flightmode.exe in the zip: signed (Authenticode, SHA-256), signing time = the zip entry time" \
       ">   osslsigncode $(dpkg-query -W -f='${Version}' osslsigncode)" | cmp -s - "$work/record.diff"; then
    pass "an unsigned rebuild's record differs from the signed one only in the signing lines"
  else
    cat "$work/record.diff" >&2
    fail "an unsigned rebuild's record differs from the signed one in more than the signing lines"
  fi
else
  cat "$work/rebuild.log" >&2
  fail "the unsigned rebuild failed"
fi

# Certificates the check refuses, each named with its subject and dates. The ZIP is signed with
# the case's .pfx (a release run, cheap once the release is built).
# (the .pfx, FLIGHTMODE_SIGN_CAFILE, the certificate's file, its subject, what the refusal says)
utc_of() {  # CERTIFICATE startdate|enddate
  date -u -d "$(openssl x509 -in "$1" -noout -"$2" | sed 's/^[^=]*=//')" '+%Y-%m-%d %H:%M:%S UTC'
}
while IFS='|' read -r signer cafile certificate subject message; do
  case="$subject${cafile:+, FLIGHTMODE_SIGN_CAFILE=${cafile##*/}}"
  if ! (cd "$clone" && PATH="$work/bin:$PATH" FLIGHTMODE_SIGN_PFX="$signer" \
      FLIGHTMODE_SIGN_PASSWORD_FILE="$keys/password" cmake --workflow --preset release) >"$work/case.log" 2>&1; then
    cat "$work/case.log" >&2
    fail "$case: the release signed with it failed"
    continue
  fi
  named="the signing certificate \"$subject\" (notBefore $(utc_of "$certificate" startdate), notAfter $(utc_of "$certificate" enddate))"
  status=0
  FLIGHTMODE_SIGN_CAFILE="$cafile" "$clone/tests/release/check_release.sh" >"$work/case.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || grep -q "ready to ship" "$work/case.log"; then
    fail "$case: check_release.sh passed (exit status $status)"
  elif ! log_says "$work/case.log" "$message: $named"; then
    tail -5 "$work/case.log" >&2
    fail "$case: check_release.sh refused it without saying '$message: $named'"
  else
    pass "$case: refused, '$message', with its subject and dates"
  fi
done <<CASES
$keys/signer.pfx|$keys/other CA.pem|$keys/signer.pem|CN=flightmode test signer|does not verify against FLIGHTMODE_SIGN_CAFILE ($keys/other CA.pem)
$keys/expired signer.pfx||$keys/expired signer.pem|CN=flightmode expired signer|is signed with an expired certificate
$keys/future signer.pfx||$keys/future signer.pem|CN=flightmode future signer|is signed with a certificate that is not valid yet
$keys/server.pfx||$keys/server.pem|CN=flightmode server|is signed with a certificate not made for code signing (no codeSigning in its extended key usage)
CASES

# Asking for signing and not getting it fails the release, says why, and leaves nothing a
# maintainer could publish by mistake. Each case comes after an unsigned release, as a
# maintainer meets it: that release's ZIP, .sha256 and record must be gone too.
# (FLIGHTMODE_SIGN_PFX, FLIGHTMODE_SIGN_PASSWORD_FILE, what the message must say).
packed() {  # anything under build/release with the release's name, CPack's staging included
  find "$clone/build/release" -name "*flightmode-$version*" -printf '%P ' 2>/dev/null
}
while IFS='|' read -r pfx password_file message; do
  case="FLIGHTMODE_SIGN_PFX='$pfx' FLIGHTMODE_SIGN_PASSWORD_FILE='$password_file'"
  if ! (cd "$clone" && cmake --workflow --preset release) >"$work/unsigned.log" 2>&1 || [ ! -f "$zip" ]; then
    cat "$work/unsigned.log" >&2
    fail "$case: the unsigned release before it did not make its ZIP"
    continue
  fi
  status=0
  (cd "$clone" && PATH="$work/bin:$PATH" FLIGHTMODE_SIGN_PFX="$pfx" FLIGHTMODE_SIGN_PASSWORD_FILE="$password_file" \
    cmake --workflow --preset release) >"$work/case.log" 2>&1 || status=$?
  cat "$work/case.log" >>"$work/all-cases.log"
  left=$(packed)
  # CMake wraps long messages: compare with the line breaks and indents folded into spaces.
  if [ "$status" -eq 0 ]; then
    fail "$case: the release succeeded"
  elif [ -n "$left" ]; then
    fail "$case: the release failed but left $left"
  elif ! log_says "$work/case.log" "$message"; then
    cat "$work/case.log" >&2
    fail "$case: the release failed without saying '$message'"
  else
    pass "$case: fails with '$message'"
  fi
done <<CASES
$keys/signer.pfx|$keys/wrong-password|does not open FLIGHTMODE_SIGN_PFX
$keys/broken.pfx|$keys/password|Signing flightmode.exe failed
$keys/certificate-only.pfx|$keys/password|holds no private key that belongs to its certificate (osslsigncode: key values mismatch)
$keys/missing.pfx|$keys/password|missing.pfx is not a file
$keys/signer.pfx|$keys/missing-password|missing-password is not a file
$keys/signer.pfx||needs both FLIGHTMODE_SIGN_PFX and FLIGHTMODE_SIGN_PASSWORD_FILE
|$keys/password|needs both FLIGHTMODE_SIGN_PFX and FLIGHTMODE_SIGN_PASSWORD_FILE
CASES

# The password is in none of: the command lines, the logs, the build tree, the repository.
for where in "$work/osslsigncode-argv" "$work/check.log" "$work/check-again.log" "$work/again.log" "$work/all-cases.log"; do
  if grep -qF -- "$password" "$where"; then fail "the password is in $where"; fi
done
if grep -rqF -- "$password" "$clone"; then fail "the password is in the clone: $(grep -rlF -- "$password" "$clone")"; fi
grep -q -- '-readpass' "$work/osslsigncode-argv" && pass "the password reached osslsigncode only as a file" ||
  fail "osslsigncode was not given the password file"

finish_checks "signing works and a signed .exe can be checked against the source"
