# shellcheck shell=bash
# What a script made is gone when it ends, however it ends (its own exit,
# TERM or INT): the steps given to at_exit, the last first; then every
# network namespace made through own_namespace.sh, with what runs in it;
# then the scratch folder of scratch_dir. Sourcing this file sets the traps.
# Sourced by prelude.sh, bench/common.sh and scripts/test-windows.

# shellcheck source=own_namespace.sh
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/own_namespace.sh"

# Sourced once: the steps must outlive a second `source`.
[[ -n ${AT_EXIT_STEPS+set} ]] && return 0
AT_EXIT_STEPS=()
AT_EXIT_FOLDER=""

# at_exit CMD: runs the command CMD (a name, no arguments) at the exit,
# before the namespaces go.
at_exit() { AT_EXIT_STEPS+=("$1"); }

# scratch_dir PREFIX: TOP is a new folder PREFIX.XXXXXX in TMPDIR (else
# /tmp), deleted at the exit; exits 1 when it cannot be made.
scratch_dir() {
  TOP=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  AT_EXIT_FOLDER=$TOP
}

# shellcheck disable=SC2317  # run by the EXIT trap
at_exit_run() {
  # Every step runs, whatever the one before it returned.
  set +e
  local i
  for ((i = ${#AT_EXIT_STEPS[@]} - 1; i >= 0; i--)); do
    "${AT_EXIT_STEPS[i]}"
  done
  own_namespace_remove_all
  [[ -z $AT_EXIT_FOLDER ]] || rm -rf "$AT_EXIT_FOLDER"
}
trap at_exit_run EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
