# shellcheck shell=bash
# What a script needs before it starts. Each check ends the script with
# status 2 and a line that begins with NAME (the script's name, set before)
# and says what is missing.

# need_root: ip netns, the test LAN and every namespace of a script's own
# need it.
need_root() {
  ((EUID == 0)) || { echo "$NAME: needs root (network namespaces)" >&2; exit 2; }
}

# need_tools TOOL...: each is a program on PATH (or a path to one).
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$NAME: $tool is missing" >&2; exit 2; }
  done
}

# need_python_module MODULE PACKAGE: PY (Debian's python3) imports MODULE,
# which Debian's PACKAGE installs.
need_python_module() {
  "$PY" -c "import $1" 2>/dev/null || { echo "$NAME: $2 is missing" >&2; exit 2; }
}
