# shellcheck shell=bash
# The start every system test shares (and tests/windows/agent_smoke_test.sh),
# sourced first, once the test has set NAME and, when it takes more than
# the agent's path, USAGE_MORE (its other arguments as the usage line shows
# them):
# - unset variables and failures inside pipelines are errors; a failed
#   command is not (a test counts a failed check and goes on);
# - HERE is this folder, PY Debian's python3 (it has Debian's python3-*);
# - the check lines (checks.sh), what a test needs (needs.sh), network
#   namespaces of its own (own_namespace.sh) and the clean-up at its exit,
#   however it ends (at_exit.sh);
# - root, which every test needs for its namespaces, or exit status 2;
# - usage, need_agent_binary and make_scratch below.
set -uo pipefail

HERE=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
readonly HERE
readonly PY=/usr/bin/python3

# shellcheck source=checks.sh
source "$HERE/checks.sh"
# shellcheck source=needs.sh
source "$HERE/needs.sh"
# shellcheck source=at_exit.sh
source "$HERE/at_exit.sh"
need_root

# usage: the usage line, and exit status 2.
usage() {
  echo "$NAME: usage: $0 <path to brimol-agent>${USAGE_MORE:+ $USAGE_MORE}" >&2
  exit 2
}

# need_agent_binary PATH: BIN is PATH's real path; usage unless PATH is a
# program.
need_agent_binary() {
  BIN=${1:-}
  [[ -n $BIN && -x $BIN ]] || usage
  BIN=$(realpath "$BIN")
}

# make_scratch PREFIX: the test's scratch folder TOP (scratch_dir), and in
# it the paths of the agent's log, AGENT_ERR, and of the reply files of
# api_checks.sh's `call`.
# shellcheck disable=SC2034  # the reply files are api_checks.sh's
make_scratch() {
  scratch_dir "$1"
  AGENT_ERR="$TOP/agent.err"
  REPLY_BODY="$TOP/reply.body"
  REPLY_HDRS="$TOP/reply.headers"
}
