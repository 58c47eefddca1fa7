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

# Writes the tool's whole output to FILE: its banner, then LINES (a game each, as the tool words
# them), then its usage text.
tool_output() { # file line...
  tool_output_file=$1
  shift
  {
    printf '请关闭游戏后运行本工具\n@quillmoth\n\n'
    for line; do printf '%s\n' "$line"; done
    printf '\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n'
  } >"$tool_output_file"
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

# Makes $work/documents, with an ETS2 folder in it, the prefix's Documents folder; sets $config to
# ETS2's config.cfg there (not written yet). personal_restore "$prefix" "$work/personal.reg" undoes it.
point_at_ets2_documents() { # prefix
  config=$work/documents/Euro\ Truck\ Simulator\ 2/config.cfg
  mkdir -p "$(dirname "$config")"
  personal_point_at "$1" "$work/documents" "$work/personal.reg"
}

personal_restore() { # prefix save_file
  if [ -f "$2" ]; then
    "$wine_run" "$1" reg import "$(windows_path "$2")" </dev/null >/dev/null 2>&1
  elif [ -f "$2.none" ]; then
    "$wine_run" "$1" reg delete "$shell_folders" /v Personal /f </dev/null >/dev/null 2>&1
  fi
}

# A terminal for the tests that need one: tmux on the socket $socket, with $work as scratch space.
# Starts PROGRAM under cmd after chcp CODEPAGE in a new terminal; its exit status lands in $work/status.
# Without address randomization, as wine-run.sh explains.
start_in_terminal() { # codepage program
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -f "$work/status"
  # The pane stays readable after its program ends.
  echo 'set-option -g remain-on-exit on' >"$work/tmux.conf"
  tmux -S "$socket" -u -f "$work/tmux.conf" new-session -d -s test -x 200 -y 50 -- sh -c '
    setarch -R wine cmd /c "chcp $1 >nul & $2"
    echo $? >"$3.part" && mv "$3.part" "$3"' sh "$1" "$(windows_path "$2")" "$work/status"
}

screen() {
  tmux -S "$socket" -u capture-pane -p -J -S - -t test >"$work/screen"
}

# Waits up to 60 s for a line of the screen to equal TEXT.
wait_for_line() { # text what
  tries=0
  while :; do
    screen
    grep -qxF "$1" "$work/screen" && return 0
    tries=$((tries + 1))
    [ $tries -lt 300 ] || { cat "$work/screen" >&2; fail "$2: the screen never showed \"$1\""; }
    sleep 0.2
  done
}

wait_for_status() { # what
  tries=0
  while [ ! -f "$work/status" ]; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || { screen; cat "$work/screen" >&2; fail "$1: the program did not end"; }
    sleep 0.2
  done
  [ "$(cat "$work/status")" = 0 ] || fail "$1: exit status $(cat "$work/status")"
}

