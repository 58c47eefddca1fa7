# Helpers for the Wine shell tests; sourced by them, never run alone.

shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/cmake/wine-run.sh

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# Wine shows the unix root as drive Z:.
windows_path() {
  case $1 in
    /*) printf 'Z:%s' "$1" | tr / '\\' ;;
    *) fail "not an absolute path: $1" ;;
  esac
}

# Explains a failed comparison: the text difference, then the bytes received.
show_difference() { # expected got
  diff -u "$1" "$2" >&2 || true
  echo "--- bytes of $2:" >&2
  od -c "$2" | head -n 20 >&2
}

# Fails with MESSAGE, showing the difference, unless the two files hold the same bytes.
expect_same_bytes() { # expected got message
  cmp -s "$1" "$2" || {
    show_difference "$1" "$2"
    fail "$3"
  }
}

# Points the prefix's Documents folder at FOLDER, saving the old value in SAVE_FILE first
# (or noting that there was none) so that personal_restore can put it back. CHARSET is the one
# reg.exe writes to a pipe in the current locale (UTF-8 if not given).
personal_point_at() { # prefix folder save_file [charset]
  if "$wine_run" "$1" reg query "$shell_folders" /v Personal </dev/null >/dev/null 2>&1; then
    "$wine_run" "$1" reg export "$shell_folders" "$(windows_path "$3")" /y </dev/null >/dev/null 2>&1 ||
      fail "cannot save the prefix's User Shell Folders key"
  else
    : >"$3.none"
  fi
  "$wine_run" "$1" reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ \
    /d "$(windows_path "$2")" /f </dev/null >/dev/null 2>&1 || fail "cannot set Personal in $1"
  # The tool must never fall back to Wine's default Documents, a link to the real home folder.
  "$wine_run" "$1" reg query "$shell_folders" /v Personal </dev/null 2>/dev/null |
    iconv -f "${4:-UTF-8}" -t UTF-8 | tr -d '\r' | grep -qF "REG_EXPAND_SZ    $(windows_path "$2")" ||
    fail "Personal in $1 did not take the test's folder"
}

personal_restore() { # prefix save_file
  if [ -f "$2" ]; then
    "$wine_run" "$1" reg import "$(windows_path "$2")" </dev/null >/dev/null 2>&1
  elif [ -f "$2.none" ]; then
    "$wine_run" "$1" reg delete "$shell_folders" /v Personal /f </dev/null >/dev/null 2>&1
  fi
}
