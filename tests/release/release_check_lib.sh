# Sourced by the release checks and the tests of the suite's scripts, which set $check_name first:
# counting failed checks, and the fresh clones the release tests build from.

failures=0
fail() {
  echo "$check_name: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "$check_name: ok: $*"; }

# log_says LOG TEXT: whether LOG says TEXT, its line breaks and runs of spaces read as one space.
# CMake wraps an error or a warning at its line width and indents the lines it wraps, so a longer
# path in it (a deeper TMPDIR) moves the breaks into the words a check looks for.
log_says() { tr -s ' \r\n' '   ' <"$1" | grep -qF -- "$2"; }

# Ends the check, and the script: status 1 when any check failed, else SUMMARY and status 0.
finish_checks() { # summary
  if [ "$failures" -ne 0 ]; then
    echo "$check_name: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$check_name: $1"
  exit 0
}

# worktree_clone DIR makes a fresh clone of this repository at DIR with the working tree's
# uncommitted changes and new (not ignored) files, so that a test sees what the developer is
# about to commit. Needs $root (the repository) and $work (a temp folder).
# The release refuses a tree with uncommitted changes, so the clone commits them, with HEAD's
# author, committer and times: two clones of the same work hold the same commit.
worktree_clone() {
  if [ ! -e "$work/changes.patch" ]; then
    git -C "$root" diff HEAD --binary >"$work/changes.patch"
    git -C "$root" ls-files -z --others --exclude-standard >"$work/new-files"
  fi
  git clone --quiet --no-local "$root" "$1"
  if [ -s "$work/changes.patch" ]; then git -C "$1" apply --whitespace=nowarn "$work/changes.patch"; fi
  if [ -s "$work/new-files" ]; then (cd "$root" && tar -c --null -T "$work/new-files") | tar -x -C "$1"; fi
  if [ -n "$(git -C "$1" status --porcelain --untracked-files=all)" ]; then
    git -C "$1" add -A
    GIT_AUTHOR_NAME=$(git -C "$1" log -1 --format=%an) GIT_AUTHOR_EMAIL=$(git -C "$1" log -1 --format=%ae) \
    GIT_AUTHOR_DATE=$(git -C "$1" log -1 --format=%ad --date=raw) \
    GIT_COMMITTER_NAME=$(git -C "$1" log -1 --format=%cn) GIT_COMMITTER_EMAIL=$(git -C "$1" log -1 --format=%ce) \
    GIT_COMMITTER_DATE=$(git -C "$1" log -1 --format=%cd --date=raw) \
      git -C "$1" -c commit.gpgsign=false commit --quiet --no-verify -m "The work tree's uncommitted changes"
  fi
}

# scratch_folder NAME sets $work to a fresh folder of this run's own, removed when the script ends.
scratch_folder() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/flightmode-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' INT TERM HUP
}

# changelog_section CLONE VERSION yes|no|WORD commits, in CLONE, a CHANGELOG.md with or without the
# dated section '## [VERSION] - YYYY-MM-DD' that the commit tagged vVERSION needs; WORD: the
# version's section with WORD where its date belongs.
changelog_section() {
  sed -i "/^## \[$(printf '%s' "$2" | sed 's/\./\\./g')\] - /d" "$1/CHANGELOG.md"
  case $3 in
    yes) printf '\n## [%s] - %s\n' "$2" "$(date -u +%Y-%m-%d)" >>"$1/CHANGELOG.md" ;;
    no) ;;
    *) printf '\n## [%s] - %s\n' "$2" "$3" >>"$1/CHANGELOG.md" ;;
  esac
  git -C "$1" -c user.name=test -c user.email=test@example.invalid -c commit.gpgsign=false \
    commit -q --allow-empty -am "CHANGELOG.md with the dated section of $2: $3"
}
