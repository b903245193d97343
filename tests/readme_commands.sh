#!/usr/bin/env bash
# Every command the README tells a reader to run must run as committed: the script exists, starts
# with "#!", and carries its run bit in git (a fresh clone takes the mode from git, not from the
# working copy that happened to pass here). Outside a git checkout the file's own mode is checked.
#   tests/readme_commands.sh [SOURCE_DIR]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
readme=$root/README.md
[ -f "$readme" ] || { echo "no README.md in $root"; exit 1; }

# Commands stand in indented code lines and in backticked spans; the command word may follow
# environment assignments (KOV_DEMO_SIZE=bench scripts/run).
mapfile -t commands < <(
  { grep -E '^    ' "$readme"; grep -oE '`[^`]*`' "$readme" | tr -d '`'; } |
    sed -E 's/^ +//; s/^([A-Za-z_][A-Za-z0-9_]*=[^ ]* +)*//' |
    grep -oE '^scripts/[A-Za-z0-9_.-]+' | sort -u)

if [ ${#commands[@]} -eq 0 ]; then
  echo "the README names no scripts/ command; the check would prove nothing"
  exit 1
fi

in_git=0
git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=1
failures=0
for cmd in "${commands[@]}"; do
  file=$root/$cmd
  problem=""
  if [ ! -f "$file" ]; then
    problem="does not exist"
  elif [ "$(head -c 2 "$file")" != "#!" ]; then
    problem="has no #! line"
  elif [ $in_git -eq 1 ]; then
    mode=$(git -C "$root" ls-files -s -- "$cmd" | awk '{print $1}')
    if [ -z "$mode" ]; then
      problem="is not committed"
    elif [ "$mode" != 100755 ]; then
      problem="is committed with mode $mode, without its run bit (git update-index --chmod=+x $cmd)"
    fi
  elif [ ! -x "$file" ]; then
    problem="is not executable"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL: $cmd $problem"
    failures=$((failures + 1))
  else
    echo "ok: $cmd"
  fi
done
exit $((failures > 0))
