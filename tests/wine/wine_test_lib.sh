# Helpers for the Wine shell tests; sourced by them, never run alone.

shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
wine_run=$(cd "$(dirname "$0")/../.." && pwd)/cmake/wine-run.sh

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# wine_scratch_folder NAME: makes the test's scratch folder and prints its path: in TMPDIR (in the
# suite, the run's own, which goes with the run, also when the test is killed), or in /tmp where
# TMPDIR's path would not do: paths that pass through cmd must hold no space, and a tmux socket's
# path must fit in 107 bytes.
wine_scratch_folder() {
  scratch_in=${TMPDIR:-/tmp}
  case $scratch_in in *" "*) scratch_in=/tmp ;; esac
  [ ${#scratch_in} -le 60 ] || scratch_in=/tmp
  mktemp -d "$scratch_in/flightmode-$1.XXXXXX"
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

# The pane's terminal modes that decide what a key becomes: "icanon icrnl" while the line
# discipline still cooks the input, "-icanon -icrnl" once Wine's console reads keys raw.
input_modes() {
  stty -F "$(tmux -S "$socket" display-message -p -t test '#{pane_tty}')" -a 2>/dev/null |
    tr ' ' '\n' | grep -xE -- '-?(icanon|icrnl)' | tr '\n' ' '
}

# Fails with WHAT and the reason, showing the screen and the terminal's modes.
fail_with_screen() { # what reason
  screen
  cat "$work/screen" >&2
  echo "terminal modes: $(input_modes)" >&2
  fail "$1: $2"
}

pane_dead() { [ "$(tmux -S "$socket" display-message -p -t test '#{pane_dead}')" = 1 ]; }

# Polls CONDITION (a command) until it holds, for up to 60 s. Unless ENDED is "may end", a
# program that ends first fails it at once: once its pane is closed, and with it everything it
# wrote on the screen, the condition gets a last look.
wait_until() { # what reason ended condition...
  wait_what=$1 wait_reason=$2 wait_ended=$3
  shift 3
  wait_end=$(($(date +%s) + 60))
  until "$@"; do
    if [ "$wait_ended" != "may end" ] && [ -f "$work/status" ] && pane_dead; then
      "$@" && return 0
      fail_with_screen "$wait_what" "$wait_reason; the program ended first, exit status $(cat "$work/status")"
    fi
    [ "$(date +%s)" -lt "$wait_end" ] || fail_with_screen "$wait_what" "$wait_reason after 60 s"
    sleep 0.2
  done
}

line_shown() { screen && grep -qxF "$1" "$work/screen"; }

# Waits for a line of the screen to equal TEXT.
wait_for_line() { # text what
  wait_until "$2" "the screen never showed \"$1\"" "" line_shown "$1"
}

reads_keys_raw() { case " $(input_modes)" in *" -icrnl "*) return 0 ;; *) return 1 ;; esac; }

# Presses Enter once the console reads the keyboard. Wine's console takes the terminal out of
# cooked mode only after the program has begun to run, and its output may be on the screen
# before that: an Enter pressed then reaches it as the LF the line discipline made of its CR,
# shown as ^J, which ends no line, and the program waits on.
press_enter() { # what
  wait_until "$1" "the console never took the keyboard" "" reads_keys_raw
  tmux -S "$socket" send-keys -t test Enter
}

status_written() { [ -f "$work/status" ]; }

wait_for_status() { # what
  wait_until "$1" "the program did not end" "may end" status_written
  [ "$(cat "$work/status")" = 0 ] || fail_with_screen "$1" "exit status $(cat "$work/status")"
}
