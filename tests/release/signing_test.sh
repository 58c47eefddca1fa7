#!/bin/sh
# Signing with a throwaway self-signed certificate: the release command signs flightmode.exe
# when FLIGHTMODE_SIGN_PFX and FLIGHTMODE_SIGN_PASSWORD_FILE are set. The signed ZIP passes the
# whole release check (Wine run included), and passes it again, left as it is, when the check runs
# without the signing variables; the .exe verifies against the certificate, and with
# the signature removed it is byte for byte the unsigned build, which is what lets anyone check
# a signed download against the source. The password never reaches a command line, a log or the
# build tree. Signing the same commit again gives the same ZIP. A bad key, a wrong password or
# half a setting fails the release and leaves no file with the release's name, not even an earlier
# run's or CPack's staging copy; a .pfx without the key is named as the cause.
set -eu
cd "$(dirname "$0")/../.."
root=$PWD
unset FLIGHTMODE_SIGN_PFX FLIGHTMODE_SIGN_PASSWORD_FILE FLIGHTMODE_SIGN_TIMESTAMP_URL

check_name=signing_test
. tests/release/release_check_lib.sh

scratch_folder signing

# The throwaway key: a code-signing certificate of its own, in a .pfx under a password with a
# space and a trailing newline, as `echo ... >file` leaves it.
keys="$work/keys"
mkdir -m 700 "$keys"
password="throwaway pass $(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$keys/password"
printf 'not the password\n' >"$keys/wrong-password"
if ! openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=flightmode test signer" \
      -addext "extendedKeyUsage=codeSigning" -keyout "$keys/key.pem" -out "$keys/cert.pem" \
      >"$work/openssl.log" 2>&1 ||
   ! openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signer.pfx" \
      -passout "file:$keys/password" >>"$work/openssl.log" 2>&1; then
  cat "$work/openssl.log" >&2
  echo "signing_test: FAIL: openssl could not make the test certificate" >&2
  exit 1
fi
printf 'not a pfx\n' >"$keys/broken.pfx"
# The certificate without its key, as a certificate store exports it when its key is not marked
# exportable.
if ! openssl pkcs12 -export -nokeys -in "$keys/cert.pem" -out "$keys/certificate-only.pfx" \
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

clone="$work/signed clone"
worktree_clone "$clone"

# The signed release, checked the way the unsigned one is: layout, resources, a run under Wine.
if PATH="$work/bin:$PATH" FLIGHTMODE_SIGN_PFX="$keys/signer.pfx" \
    FLIGHTMODE_SIGN_PASSWORD_FILE="$keys/password" "$clone/tests/release/check_release.sh" \
    >"$work/check.log" 2>&1; then
  pass "the signed release passes check_release.sh"
else
  cat "$work/check.log" >&2
  fail "the signed release fails check_release.sh"
fi

version=$(sed -n 's/^project(flightmode VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
zip="$clone/build/release/flightmode-$version-win64.zip"
unsigned="$clone/build/release/flightmode.exe"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
signed="$work/unpacked/flightmode.exe"

# The release check, run again as README.md says (without the signing variables), checks the
# signed files as they are: it must not put an unsigned ZIP in their place.
cp "$zip" "$work/checked-signed.zip"
if "$clone/tests/release/check_release.sh" >"$work/check-again.log" 2>&1 &&
   grep -q "win64.zip (signed) and .* are ready to ship" "$work/check-again.log" &&
   cmp -s "$zip" "$work/checked-signed.zip"; then
  pass "check_release.sh run again without the signing variables checks the signed ZIP and leaves it"
else
  cat "$work/check-again.log" >&2
  fail "check_release.sh run again without the signing variables did not pass the signed ZIP as it was"
fi

# One check for both: it passes for the signed .exe, so it can fail for the unsigned one.
# (Without the certificate, verify fails for a signed .exe too: the test signer is trusted by no one.)
signed_by_test_key() { "$real" verify -CAfile "$keys/cert.pem" -in "$1"; }
if signed_by_test_key "$signed" >"$work/verify.log" 2>&1; then
  pass "the signed .exe verifies against the test certificate"
else
  cat "$work/verify.log" >&2
  fail "the signed .exe does not verify against the test certificate"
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
  elif ! tr -s ' \n' '  ' <"$work/case.log" | grep -qF -- "$message"; then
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
