# shellcheck shell=bash
# shellcheck disable=SC2034 # the scripts that source this file read them
# Which Windows build this machine tests under Wine, for scripts/test and
# scripts/test-windows: sets arch (386 or amd64), dir (its build folder) and
# wine (the loader that runs it).
#
# windows/386 is the build users run, and runs under Wine's 32-bit loader
# wherever this machine runs 32-bit programs. A kernel without 32-bit
# support (exec of any i386 program fails) can't run it at all, so there the
# same code built for windows/amd64 runs under wine64 instead.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  arch=386 dir=build-windows wine=/usr/lib/wine/wine
else
  arch=amd64 dir=build-windows-amd64 wine=/usr/lib/wine/wine64
fi
