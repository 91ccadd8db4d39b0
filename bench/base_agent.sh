#!/usr/bin/env bash
# The agent as it was at an earlier commit, built apart from build/, for a
# benchmark that compares the agent with it in the same run:
#
#   bash bench/base_agent.sh [REV]      (default ab1a732: the last commit before the outbox)
#
# Makes build-base/REV/src, a git worktree of REV (detached HEAD, never
# changed here), unless it is there already, configures
# build-base/REV/build as bench/run configures build/ (Ninja, unity batches,
# the default RelWithDebInfo; no benchmarks, no system tests) and builds its
# brimol-agent with ninja -j2. The last line of its output is the
# program's path. Exit status 1 when REV is unknown or the build fails.
set -euo pipefail

ROOT="$(cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.." && pwd)"
REV=${1:-ab1a732}
COMMIT=$(git -C "$ROOT" rev-parse --verify --quiet "$REV^{commit}") || {
  echo "base_agent: no commit $REV" >&2
  exit 1
}
BASE="$ROOT/build-base/$REV"
SRC="$BASE/src"
BUILD="$BASE/build"

if [[ ! -e $SRC/.git ]]; then
  mkdir -p "$BASE"
  git -C "$ROOT" worktree add --detach "$SRC" "$COMMIT" >&2
fi
[[ $(git -C "$SRC" rev-parse HEAD) == "$COMMIT" ]] || {
  echo "base_agent: $SRC is not at $REV; remove it (git worktree remove $SRC) and run again" >&2
  exit 1
}
if [[ ! -f $BUILD/build.ninja ]]; then
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_UNITY_BUILD=ON -DBRIMOL_BENCHMARKS=OFF \
    -DBRIMOL_SYSTEM_TESTS=OFF >&2
fi
ninja -C "$BUILD" -j2 brimol-agent >&2
echo "$BUILD/brimol-agent"
