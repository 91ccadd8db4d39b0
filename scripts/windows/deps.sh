#!/usr/bin/env bash
# Builds the libraries of the Windows build once, into a cache:
#
#   scripts/windows/deps.sh <cache-dir> [386|amd64]   (e.g. build-windows/deps)
#
# windows/386 is the program users run; windows/amd64, the same code, is
# what a machine that can't run 32-bit code runs under Wine (see
# scripts/test-windows).
#
# OpenSSL, curl, RE2 and expat come from Debian's source packages at the versions
# the Linux build links against (so both builds carry the same fixes), or the
# nearest of the same series that the archive still has; googletest from
# Debian's /usr/src/googletest. Each is built as a static library for
# i686-w64-mingw32 or x86_64-w64-mingw32 (the posix-threads toolchain) into
# <cache-dir>/prefix, with only the parts the agent uses. <cache-dir> also
# gets toolchain.cmake for CMake. A stamp in the prefix records the versions,
# the compiler and this script's content: while they are unchanged, a second
# run does nothing. The last step compiles and links a small program against
# everything and shows that the .exe imports only Windows's own DLLs.
#
# Network: only apt-get, only to the archive configured in /etc/apt; source
# packages are fetched through a private apt configuration (in
# <cache-dir>/apt), with the system keyrings, so the machine's own apt
# sources and lists stay untouched.
set -euo pipefail

arch=${2:-386}
case $arch in
  386) cpu=i686 pkg=i686 openssl_target=mingw processor=x86 program_files="Program Files (x86)" ;;
  amd64) cpu=x86_64 pkg=x86-64 openssl_target=mingw64 processor=AMD64 program_files="Program Files" ;;
  *) arch="" ;;
esac
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$arch" ]; then
  echo "usage: $0 <cache-dir> [386|amd64]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
cache=$(cd "$1" && pwd)
prefix=$cache/prefix
src=$cache/src
aptdir=$cache/apt
logs=$cache/logs
stamp=$prefix/.deps-stamp
host=$cpu-w64-mingw32
sysroot=/usr/$host
jobs=$(($(nproc) < 2 ? $(nproc) : 2)) # the machine is shared: two jobs at most

# --- Build tools --------------------------------------------------------------
# Installed only when missing, so that a second run is silent. The
# architecture's half of mingw-w64 alone.
packages=(
  "gcc-mingw-w64-$pkg-posix" "g++-mingw-w64-$pkg-posix" "binutils-mingw-w64-$pkg"
  "mingw-w64-$pkg-dev" libz-mingw-w64-dev
  dpkg-dev googletest perl make cmake ninja-build pkg-config
  # RE2's generated Unicode tables, rebuilt as Debian does
  python3 python3-six unicode-data
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Versions -----------------------------------------------------------------
# The source versions of the packages the Linux build uses (scripts/setup
# installs them); the Windows libraries are built from these, or from the
# nearest the archive still has (source_candidates, below; built-versions in
# the cache names what was built). BRIMOL_OPENSSL_VERSION, BRIMOL_CURL_VERSION,
# BRIMOL_RE2_VERSION and BRIMOL_EXPAT_VERSION ask for another version of
# Debian's source package.
declare -A version
for pair in openssl:libssl-dev curl:libcurl4-openssl-dev re2:libre2-dev expat:libexpat1-dev googletest:googletest; do
  if ! dpkg-query -W -f='${Status}' "${pair#*:}" 2>/dev/null | grep -q "install ok installed"; then
    echo "${pair#*:} is not installed: run scripts/setup first" >&2
    exit 1
  fi
  version[${pair%%:*}]=$(dpkg-query -W -f='${source:Version}' "${pair#*:}")
done
version[openssl]=${BRIMOL_OPENSSL_VERSION:-${version[openssl]}}
version[curl]=${BRIMOL_CURL_VERSION:-${version[curl]}}
version[re2]=${BRIMOL_RE2_VERSION:-${version[re2]}}
version[expat]=${BRIMOL_EXPAT_VERSION:-${version[expat]}}
# Directory that dpkg-source unpacks <pkg>=<version> into: no epoch, no
# Debian revision.
unpacked() {
  local v=${version[$1]#*:}
  echo "$src/$1-${v%-*}"
}

# --- Cache --------------------------------------------------------------------
# Everything that decides the result: the versions, the compiler, the mingw
# runtime and zlib, and this script with its check program.
wanted_stamp=$(
  echo "arch $arch"
  for p in openssl curl re2 expat googletest; do echo "$p ${version[$p]}"; done
  echo "compiler $("$host-g++-posix" -dumpfullversion)"
  dpkg-query -W -f='${Package} ${Version}\n' "mingw-w64-$pkg-dev" libz-mingw-w64-dev
  echo "script $(cat "$here/deps.sh" "$here"/check/* | sha256sum | cut -d' ' -f1)"
)
# What a complete cache holds; the stamp alone could outlive a deleted file.
complete() {
  local f
  for f in lib/libssl.a lib/libcrypto.a lib/libcurl.a lib/libre2.a lib/libexpat.a lib/libgtest.a \
    lib/libgtest_main.a lib/libgmock.a include/expat.h include/boost include/nlohmann include/fmt; do
    [ -e "$prefix/$f" ] || return 1
  done
  [ -f "$cache/toolchain.cmake" ] && [ -f "$cache/built-versions" ]
}
if complete && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted_stamp" ]; then
  echo "windows deps: up to date in $prefix, built from: $(paste -sd, "$cache/built-versions")"
  exit 0
fi

# A build starts from nothing: no stale object or half-installed library can
# leak from an earlier run. The stamp is written last, only after the check.
rm -rf "$prefix" "$src" "$logs" "$cache/check" "$cache/built-versions"
mkdir -p "$prefix/include" "$prefix/lib" "$src" "$logs"
: >"$cache/times.txt"

# Each step's output goes to logs/<step>.log; when a step fails, its log's end
# is shown. The steps run in the script's own shell, under set -e.
current_log=""
show_failed_step() {
  local code=$?
  if [ "$code" -ne 0 ] && [ -n "$current_log" ]; then
    echo "--- end of $current_log:" >&2
    tail -n 40 "$current_log" >&2
  fi
}
trap show_failed_step EXIT
step() {
  local name=$1 start
  shift
  current_log=$logs/$name.log
  echo "windows deps: $name ..."
  start=$(date +%s)
  "$@" >"$current_log" 2>&1
  printf '%-10s %4d s\n' "$name" $(($(date +%s) - start)) | tee -a "$cache/times.txt"
  current_log=""
}

# --- Toolchain file -----------------------------------------------------------
# The toolchain file that the libraries below and the agent's Windows build
# use. Libraries, headers and CMake packages are looked up only in the mingw
# sysroot and the prefix, never in the host's /usr; static libraries are
# preferred so that the .exe carries no DLL of its own.
write_toolchain() {
  cat >"$cache/toolchain.cmake" <<EOF
# Written by scripts/windows/deps.sh: windows/$arch with Debian's mingw-w64
# ($cpu, posix threads) and the static libraries in $prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH $sysroot $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
EOF
}
step toolchain write_toolchain

# Debian's header-only libraries, reached through the prefix: /usr/include
# itself holds glibc's headers and must never be on the mingw include path.
for dir in boost nlohmann fmt; do
  ln -sfn "/usr/include/$dir" "$prefix/include/$dir"
done

# --- Sources ------------------------------------------------------------------
# A private apt: deb-src entries for the same archives, suites and components
# as the machine's own sources (one-line and deb822 files alike, Signed-By
# and other options kept), and its own lists and cache. apt checks the
# Release signatures with the system keyrings and every downloaded file
# against the signed indexes.
fetch_sources() {
  rm -rf "$aptdir/sources.list.d"
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/downloads"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$f" ]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"; fi
  done | sort -u >"$aptdir/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$aptdir/sources.list.d/$(basename "$f")"
  done
  cat "$aptdir/sources.list" "$aptdir"/sources.list.d/*

  local opts=(
    -o "Dir::Etc::SourceList=$aptdir/sources.list"
    -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
    -o "Dir::State::Lists=$aptdir/lists"
    -o "Dir::Cache=$aptdir/cache")
  apt-get -q "${opts[@]}" update
  # Downloads run as apt's unprivileged user, like the system's own: as root,
  # the download folder is handed to _apt. Files already there with the
  # indexed checksum are not fetched again.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$aptdir/downloads"; fi
  cd "$aptdir/downloads"
  local p v fetched
  for p in openssl curl re2 expat; do
    fetched=""
    for v in $(source_candidates "$p" "${opts[@]}"); do
      if apt-get -q "${opts[@]}" source --download-only "$p=$v"; then
        fetched=$v
        break
      fi
    done
    if [ -z "$fetched" ]; then
      echo "the archive has no source of $p ${version[$p]} nor of its $(series "${version[$p]}") series that can be downloaded" >&2
      return 1
    fi
    version[$p]=$fetched
    # dpkg-source checks each file against the checksums in the .dsc (which
    # apt checked against the signed index) and applies Debian's patches.
    dpkg-source -x "${p}_${fetched#*:}.dsc" "$(unpacked "$p")"
  done
  for p in openssl curl re2 expat googletest; do echo "$p ${version[$p]}"; done >"$cache/built-versions"
}

# The upstream series of a Debian version: 3.0 for 1:3.0.19-1~deb12u2.
series() {
  local upstream=${1#*:}
  upstream=${upstream%%-*}
  echo "${upstream%.*}"
}

# The versions of <package>'s source to try, best first: the installed one,
# then the archive's others of the same upstream series, newest first. The
# installed one can be missing, or indexed but not downloadable, once a
# security update has superseded it; the same series keeps the API and the
# configuration the Linux build has.
source_candidates() {
  local p=$1 wanted=${version[$1]}
  shift
  echo "$wanted"
  apt-cache "$@" showsrc "$p" | sed -n 's/^Version: //p' | sort -u | while read -r v; do
    [ "$v" != "$wanted" ] && [ "$(series "$v")" = "$(series "$wanted")" ] && echo "$v"
  done | sort -r -V
}
step sources fetch_sources

# -O2 without debug information: the libraries are built for size and speed
# of the build, not for stepping through.
cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
)

# --- OpenSSL ------------------------------------------------------------------
# libssl and libcrypto only (no apps, docs or tests), with what the agent
# needs: TLS 1.2/1.3 client and server, ECDSA P-256, X.509, PEM, SHA-256,
# random numbers, and what curl's TLS and Boost.Asio's ssl::context use.
# Dropped: engines, dynamic loading (modules, DSO) and the legacy provider;
# ciphers, modes, digests and curves that no TLS 1.2/1.3 suite or P-256
# certificate uses; DSA; DTLS, SRTP, SRP, GOST, SM2/3/4, compression,
# timestamping, CMS, certificate transparency, NPN. Nothing can make the
# library load code at run time, and it reads no openssl.cnf on its own.
# Its configuration directory (also where default CA files would be looked
# for) is the standard Windows one, not a path of this machine, which on
# Windows would name a folder any user may create; Configure would take
# "C:/..." for a relative path, so it is given to make. The 32-bit x86
# assembler of this release emits an ELF-only directive (.hidden) that the
# COFF assembler rejects, hence the C implementations (no-asm), on both
# architectures so that they build alike.
build_openssl() {
  cd "$(unpacked openssl)"
  CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres CFLAGS=-O2 \
    ./Configure "$openssl_target" --prefix="$prefix" --libdir=lib \
    no-asm no-shared no-module no-dso no-engine no-legacy no-autoload-config no-tests \
    no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-md4 no-bf no-cast no-seed no-des \
    no-camellia no-aria no-whirlpool no-rmd160 no-blake2 no-siv no-ocb \
    no-scrypt no-ec2m no-dsa no-sm2 no-sm3 no-sm4 no-gost \
    no-dtls no-srtp no-srp no-comp no-ts no-cms no-ct no-ssl-trace no-nextprotoneg
  make -j"$jobs" build_libs OPENSSLDIR="C:/$program_files/Common Files/SSL"
  make install_dev
}
step openssl build_openssl

# --- curl -----------------------------------------------------------------------
# libcurl with OpenSSL from the prefix and mingw's zlib, speaking HTTP,
# HTTPS, SMTP and SMTPS only; names resolved on a thread; no NTLM (the agent
# logs in to mail servers with AUTH PLAIN). No curl tool, no manual, no
# tests, no CA bundle path from this (Linux) machine. Debian's patches that
# rename the library for its GnuTLS and NSS flavours touch only Makefile.am
# files, which this CMake build does not read.
build_curl() {
  cmake -S "$(unpacked curl)" -B "$src/curl-build" "${cmake_common[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_FTP=ON \
    -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_TELNET=ON \
    -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON \
    -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_GOPHER=ON \
    -DCURL_DISABLE_SMB=ON -DCURL_DISABLE_NTLM=ON
  cmake --build "$src/curl-build" -j "$jobs"
  cmake --install "$src/curl-build"
}
step curl build_curl

# --- RE2 ------------------------------------------------------------------------
# The library alone: no tests, no benchmarks (this version needs no Abseil).
# Debian's source leaves out the generated Unicode and Perl class tables;
# they are generated from Debian's unicode-data, as Debian's own build does.
build_re2() {
  make -C "$(unpacked re2)" REBUILD_TABLES=1 \
    re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
  cmake -S "$(unpacked re2)" -B "$src/re2-build" "${cmake_common[@]}" \
    -DRE2_BUILD_TESTING=OFF
  cmake --build "$src/re2-build" -j "$jobs"
  cmake --install "$src/re2-build"
}
step re2 build_re2

# --- expat ----------------------------------------------------------------------
# The library alone, with Debian's patches: no xmlwf tool, examples, tests,
# fuzzers, manual or pkg-config file. Its own install step would add the
# internal expat_config.h, the changelog and a CMake package that nothing
# here reads, so only the archive and the two public headers go into the
# prefix. Built as on Linux: char (UTF-8) text, namespaces, DTD support. A
# static expat needs XML_STATIC wherever expat.h is included
# (cmake/windows_dependencies.cmake). Debian builds expat with autoconf,
# whose configuration header defines XML_DTD as 1, and its security patches
# test that value (#if XML_DTD == 1); the CMake build's header defines it
# empty, so it is given the value here.
build_expat() {
  cmake -S "$(unpacked expat)/expat" -B "$src/expat-build" "${cmake_common[@]}" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_ENABLE_INSTALL=OFF -DEXPAT_DTD=ON
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$src/expat-build/expat_config.h"
  grep -qx '#define XML_DTD 1' "$src/expat-build/expat_config.h"
  cmake --build "$src/expat-build" --target expat -j "$jobs"
  install -m 644 "$src/expat-build/libexpat.a" "$prefix/lib/"
  install -m 644 "$(unpacked expat)/expat/lib/expat.h" "$(unpacked expat)/expat/lib/expat_external.h" \
    "$prefix/include/"
}
step expat build_expat

# --- googletest -----------------------------------------------------------------
# gtest, gtest_main, gmock and gmock_main from Debian's sources, built outside
# /usr/src (which stays read-only).
build_googletest() {
  cmake -S /usr/src/googletest -B "$src/googletest-build" "${cmake_common[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$src/googletest-build" -j "$jobs"
  cmake --install "$src/googletest-build"
}
step googletest build_googletest

# --- Check ----------------------------------------------------------------------
# A small test program (check/deps_check.cpp) configured through
# toolchain.cmake and the libraries' own CMake packages, linked statically.
# It is not run here (that needs Wine); the check is that it links and that
# every DLL it imports is one Windows itself provides.
check() {
  cmake -S "$here/check" -B "$cache/check" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$cache/check" -j "$jobs"
  "$host-objdump" -p "$cache/check/deps_check.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' >"$cache/check/imports.txt"
  cat "$cache/check/imports.txt"
  local foreign
  foreign=$(grep -Eiv '^(kernel32|msvcrt|ws2_32|mswsock|crypt32|bcrypt|iphlpapi|advapi32|user32|gdi32)\.dll$' "$cache/check/imports.txt" || true)
  if [ -n "$foreign" ]; then
    echo "deps_check.exe needs DLLs that Windows does not provide: $foreign"
    return 1
  fi
}
step check check
echo "windows deps: deps_check.exe imports $(paste -sd' ' "$cache/check/imports.txt")"

echo "$wanted_stamp" >"$stamp"
echo "windows deps: built into $prefix from $(paste -sd, "$cache/built-versions"); times in $cache/times.txt"
