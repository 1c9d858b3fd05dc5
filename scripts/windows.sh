#!/usr/bin/env bash
# Builds the Windows program on Debian 12: the x86_64-w64-mingw32 libraries from Debian's sources
# (once, into a cache outside the repository), then orsanel.exe, the test programs and the fake
# registry; checks libpq.dll and runs the tests through Wine beside a throwaway PostgreSQL server on
# 127.0.0.1, and makes the NSIS installer in dist/.
#
#   bash scripts/windows.sh            everything
#   ORSANEL_WINDOWS_CACHE=/path ...    where the libraries are kept (default ~/.cache/orsanel-windows)
#   ORSANEL_WINDOWS_STEPS="libs build" only these steps (deps libs build test installer trial screenshot)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${ORSANEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orsanel-windows}"
SRC="$CACHE/src"
WORK="$CACHE/build"
PREFIX="$CACHE/prefix"
STAMPS="$CACHE/stamps"
TRIPLET=x86_64-w64-mingw32
TOOLCHAIN="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake"
BUILD="$ROOT/build/mingw"
JOBS="${ORSANEL_WINDOWS_JOBS:-$(nproc)}"
STEPS="${ORSANEL_WINDOWS_STEPS:-deps libs build test installer trial screenshot}"
VERSION=$(sed -n 's/^project(Orsanel VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
INSTALLER="$ROOT/dist/Orsanel-$VERSION-setup.exe"
export ORSANEL_WINDOWS_PREFIX="$PREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"

mkdir -p "$SRC" "$WORK" "$PREFIX" "$STAMPS"
log() { printf '\n== %s\n' "$*"; }
want() { [[ " $STEPS " == *" $1 "* ]]; }
START=$(date +%s)

# ---------------------------------------------------------------------------------------------------
# Packages: cross compilers, Wine, NSIS, Qt's host tools of the version we build.
install_packages() {
  local need=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
              qt6-base-dev qt6-base-dev-tools dpkg-dev cmake ninja-build ccache wine wine64 nsis xvfb
              xauth python3 python3-openpyxl poppler-utils fonts-dejavu-core imagemagick sqlite3 tcl make gcc
              perl openssl postgresql)
  local missing=()
  for p in "${need[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p"); done
  # apt-get source needs deb-src lines for the archive the machine already uses.
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local suites
    suites=$(awk '/^Suites:/{ $1=""; print; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    cat > /etc/apt/sources.list.d/debian-src.sources <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites:${suites:- bookworm bookworm-updates}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    missing+=(update-needed)
  fi
  if ((${#missing[@]})); then
    log "Installing: ${missing[*]}"
    apt-get update -q
    missing=("${missing[@]/update-needed}")
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ${missing[*]}
  fi
}

# Unpacks Debian's source package $1 (with Debian's patches) and prints its folder.
unpack_source() {
  local pkg=$1 ver dir
  ver=$(apt-cache showsrc "$pkg" | awk '/^Version:/{print $2; exit}')
  dir="$SRC/$pkg-${ver#*:}"
  if [[ ! -d "$dir" ]]; then
    (cd "$SRC" && apt-get source -q --download-only "$pkg=$ver" >/dev/null 2>&1)
    dpkg-source -x --no-check "$SRC/${pkg}_${ver#*:}.dsc" "$dir" >/dev/null
  fi
  echo "$dir"
}

# Skips a library whose stamp (package and version) is there; the cache is reused while unchanged.
built() { [[ -f "$STAMPS/$1" ]]; }
stamp() { touch "$STAMPS/$1"; }
src_version() { apt-cache showsrc "$1" | awk '/^Version:/{print $2; exit}'; }

cmake_lib() { # name srcdir [cmake args...]
  local name=$1 dir=$2; shift 2
  rm -rf "$WORK/$name"
  nice -n 15 cmake -S "$dir" -B "$WORK/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DBUILD_TESTING=OFF "$@" > "$WORK/$name.configure.log"
  nice -n 15 cmake --build "$WORK/$name" -j "$JOBS" > "$WORK/$name.build.log"
  cmake --install "$WORK/$name" > "$WORK/$name.install.log"
}

# Only what the program uses: Core, Gui, Widgets and Test, the windows and offscreen platform
# plugins, Qt's own copies of its image and font libraries; none of the widgets, modules and text
# shaping it does not use (Latin text needs no HarfBuzz).
QT_OPTIONS=(-release -shared -xplatform win32-g++ -qt-host-path /usr -nomake tests -nomake examples
  -no-dbus -no-opengl -no-feature-vulkan -no-icu -no-openssl -no-harfbuzz
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-doubleconversion -no-zstd
  -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-xml -no-feature-concurrent
  -no-feature-direct2d -no-feature-graphicsview -no-feature-mdiarea -no-feature-textodfwriter
  -no-feature-textmarkdownreader -no-feature-textmarkdownwriter)

# Two mends to the Windows platform plugin's sources, each idempotent:
# - Debian's Qt source leaves out Wacom's Wintab headers (src/3rdparty/wintab), which the plugin
#   needs for drawing tablets: it is built without Wintab (pens still come through Windows' own
#   pointer messages).
# - Qt 6.4 compiles the DirectWrite font database into Qt Gui only with Direct2D, but the plugin
#   asks for it whenever DirectWrite 3 is there: without Direct2D it keeps the GDI font database.
patch_qt_windows_plugin() {
  local plugin="$1/src/plugins/platforms/windows"
  grep -q ORSANEL_DIRECT2D "$plugin/qwindowsintegration.cpp" || \
    sed -i 's|^#if QT_CONFIG(directwrite3)$|#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d) /* ORSANEL_DIRECT2D */|' \
      "$plugin/qwindowsintegration.cpp"
  [[ -f "$1/src/3rdparty/wintab/wintab.h" ]] && return 0
  grep -q ORSANEL_NO_WINTAB "$plugin/CMakeLists.txt" && return 0
  sed -i 's|^qt_internal_extend_target(QWindowsIntegrationPlugin CONDITION QT_FEATURE_tabletevent$|# ORSANEL_NO_WINTAB\nqt_internal_extend_target(QWindowsIntegrationPlugin CONDITION QT_FEATURE_tabletevent AND EXISTS "${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h"|' \
    "$plugin/CMakeLists.txt"
  sed -i 's|^#if QT_CONFIG(tabletevent)$|#if QT_CONFIG(tabletevent) \&\& 0 /* ORSANEL_NO_WINTAB */|' "$plugin/qwindowscontext.cpp"
  # The pointer handler only includes the Wintab header; its pen handling stays.
  sed -i '/^#if QT_CONFIG(tabletevent)$/{N;s|^#if QT_CONFIG(tabletevent)\n#  include "qwindowstabletsupport.h"|#if 0 /* ORSANEL_NO_WINTAB */\n#  include "qwindowstabletsupport.h"|}' \
    "$plugin/qwindowspointerhandler.cpp"
}

build_qt() {
  local ver; ver=$(src_version qt6-base)
  built "qt6-base-$ver" && return 0
  log "Qt base $ver (the long one)"
  local dir; dir=$(unpack_source qt6-base)
  patch_qt_windows_plugin "$dir"
  # A build cut short (the machine stopped) goes on where it was while its options are the same.
  local options; options=$(printf '%s\n' "$ver" "${QT_OPTIONS[@]}" | sha256sum | cut -c1-16)
  if [[ "$(cat "$WORK/qtbase/.orsanel-options" 2>/dev/null)" != "$options" ]]; then
    rm -rf "$WORK/qtbase"; mkdir -p "$WORK/qtbase"
    (cd "$WORK/qtbase" && nice -n 15 "$dir/configure" -prefix "$PREFIX" "${QT_OPTIONS[@]}" \
       -- -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
       -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF) > "$WORK/qtbase.configure.log" 2>&1 \
      || { tail -40 "$WORK/qtbase.configure.log"; return 1; }
    echo "$options" > "$WORK/qtbase/.orsanel-options"
  fi
  nice -n 15 cmake --build "$WORK/qtbase" -j "$JOBS" > "$WORK/qtbase.build.log" 2>&1 \
    || { tail -40 "$WORK/qtbase.build.log"; return 1; }
  cmake --install "$WORK/qtbase" > "$WORK/qtbase.install.log"
  stamp "qt6-base-$ver"
}

build_sqlite() {
  local ver; ver=$(src_version sqlite3)
  built "sqlite3-$ver" && return 0
  log "SQLite $ver"
  local dir; dir=$(unpack_source sqlite3) b="$WORK/sqlite3"
  rm -rf "$b"; mkdir -p "$b"
  # The amalgamation is generated by the Linux tools of the source tree, then compiled for Windows
  # with Debian's own options.
  (cd "$b" && "$dir/configure" --disable-tcl > configure.log && nice -n 15 make sqlite3.c > make.log)
  local cflags=(-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE=1
    -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_MATH_FUNCTIONS
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
    -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
    -DSQLITE_MAX_VARIABLE_NUMBER=250000 "-DSQLITE_API=__declspec(dllexport)")
  nice -n 15 $TRIPLET-gcc-posix "${cflags[@]}" -shared -o "$b/libsqlite3-0.dll" "$b/sqlite3.c" \
    -Wl,--out-implib,"$b/libsqlite3.dll.a"
  mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include"
  cp "$b/libsqlite3-0.dll" "$PREFIX/bin/"; cp "$b/libsqlite3.dll.a" "$PREFIX/lib/"
  cp "$b/sqlite3.h" "$b/sqlite3ext.h" "$PREFIX/include/"
  stamp "sqlite3-$ver"
}

# A CMake-built library from Debian's source package $1, stamped with its version. A function
# mend_<package> changes its sources first (idempotent); the stamp then carries a digest of the
# mend, so that a changed mend builds the library again.
cmake_package() { # srcpkg [cmake args...]
  local pkg=$1; shift
  local ver; ver=$(src_version "$pkg")
  local name="$pkg-$ver" mend="mend_${pkg//-/_}"
  declare -F "$mend" > /dev/null && name+="-mended-$(declare -f "$mend" | sha256sum | cut -c1-8)"
  built "$name" && return 0
  log "$pkg $ver"
  local dir; dir=$(unpack_source "$pkg")
  declare -F "$mend" > /dev/null && "$mend" "$dir"
  cmake_lib "$pkg" "$dir" "$@"
  stamp "$name"
}

# libxlsxwriter opens its workbook with the Windows wide-character functions only when built by
# MSVC: for MinGW it drops _WIN32 and opens the UTF-8 name with the ANSI functions, so that no
# workbook could be written under a folder with an accent (C:\Users\Hélène). The mend keeps the
# wide-character path for MinGW too.
mend_libxlsxwriter() {
  sed -i '/^#ifdef __MINGW32__$/{N;N;s|^#ifdef __MINGW32__\n#undef _WIN32\n#endif$|/* ORSANEL_WIDE_PATHS: MinGW keeps _WIN32 and the wide-character file names */|}' \
    "$1/src/packager.c" "$1/src/utility.c"
  sed -i '/^if(NOT USE_SYSTEM_MINIZIP)$/,/^endif()$/s|^    if(MSVC)$|    if(WIN32) # ORSANEL_WIDE_PATHS|' "$1/CMakeLists.txt"
}

# OpenSSL, for libpq's TLS (libcurl keeps Windows' own Schannel; libpq 15 speaks TLS through OpenSSL
# only). Just the two libraries with their headers and pkg-config files: no program, and no module or
# engine loaded at run time. The folders compiled in (OPENSSLDIR, where a configuration file would be
# read) are the one that only administrators may write, as in OpenSSL's own Windows builds; given to
# make, since Configure run on Linux takes "C:/..." for a path under the prefix.
build_openssl() {
  local ver; ver=$(src_version openssl)
  built "openssl-$ver" && return 0
  log "OpenSSL $ver"
  local dir; dir=$(unpack_source openssl) b="$WORK/openssl"
  local ssldir="C:/Program Files/Common Files/SSL"
  local dirs=("OPENSSLDIR=$ssldir" "ENGINESDIR=$ssldir/engines-3" "MODULESDIR=$ssldir/ossl-modules")
  rm -rf "$b"; mkdir -p "$b"
  (cd "$b" && CC=$TRIPLET-gcc-posix AR=$TRIPLET-ar RANLIB=$TRIPLET-ranlib RC=$TRIPLET-windres \
     nice -n 15 perl "$dir/Configure" mingw64 shared no-tests no-module no-engine --prefix="$PREFIX" \
     --libdir=lib) > "$WORK/openssl.configure.log" 2>&1 || { tail -30 "$WORK/openssl.configure.log"; return 1; }
  nice -n 15 make -C "$b" -j "$JOBS" "${dirs[@]}" build_libs > "$WORK/openssl.build.log" 2>&1 \
    || { tail -30 "$WORK/openssl.build.log"; return 1; }
  make -C "$b" "${dirs[@]}" install_dev > "$WORK/openssl.install.log" 2>&1
  [[ "$(strings "$PREFIX/bin/libcrypto-3-x64.dll" | grep '^OPENSSLDIR: ')" == "OPENSSLDIR: \"$ssldir\"" ]] \
    || { echo "libcrypto-3-x64.dll was built with another OPENSSLDIR"; return 1; }
  rm -rf "$b"
  stamp "openssl-$ver"
}

# libpq, PostgreSQL's client library, from Debian's PostgreSQL 15 source, with OpenSSL: configured
# for Windows, then only src/interfaces/libpq built (with the pieces of src/common and src/port it
# links): no server, no client program. Installed: libpq.dll, its import library libpq.a, libpq.pc
# and the headers a client includes. Built again when either version changes.
build_libpq() {
  local ver sslver; ver=$(src_version postgresql-15); sslver=$(src_version openssl)
  local name="libpq-$ver-openssl-$sslver"
  built "$name" && return 0
  log "libpq (PostgreSQL $ver, OpenSSL $sslver)"
  local dir; dir=$(unpack_source postgresql-15) b="$WORK/libpq"
  rm -rf "$b"; mkdir -p "$b"
  (cd "$b" && nice -n 15 "$dir/configure" --host=$TRIPLET --prefix="$PREFIX" CC=$TRIPLET-gcc-posix \
     CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" \
     --with-ssl=openssl --without-readline --without-zlib --without-icu --without-llvm --without-gssapi \
     --without-ldap --without-pam --without-libxml --without-lz4 --without-zstd --disable-nls --disable-rpath) \
    > "$WORK/libpq.configure.log" 2>&1 || { tail -30 "$WORK/libpq.configure.log"; return 1; }
  nice -n 15 make -C "$b/src/interfaces/libpq" -j "$JOBS" > "$WORK/libpq.build.log" 2>&1 \
    || { grep -m5 -A5 'rror' "$WORK/libpq.build.log"; return 1; }
  make -C "$b/src/interfaces/libpq" install > "$WORK/libpq.install.log" 2>&1
  # The headers libpq-fe.h includes, and the ones that tell its version (CMake's FindPostgreSQL
  # reads PG_VERSION_NUM in pg_config.h).
  install -m 644 "$dir/src/include/postgres_ext.h" "$dir/src/include/pg_config_manual.h" \
    "$b/src/include/pg_config.h" "$b/src/include/pg_config_ext.h" "$b/src/include/pg_config_os.h" "$PREFIX/include/"
  install -D -m 644 "$dir/src/include/libpq/libpq-fs.h" "$PREFIX/include/libpq/libpq-fs.h"
  rm -rf "$b"
  stamp "$name"
}

build_libraries() {
  build_sqlite
  # Debian's zlib source leaves out win32/, whose resource script the MinGW build compiles into
  # the DLL: a version resource of its own stands in.
  local zdir; zdir=$(unpack_source zlib)
  [[ -f "$zdir/win32/zlib1.rc" ]] || { mkdir -p "$zdir/win32"; printf '%s\n' \
    '1 VERSIONINFO' 'FILEVERSION 1,2,13,0' 'BEGIN' 'END' > "$zdir/win32/zlib1.rc"; }
  cmake_package zlib
  # zlib's install names its import library libzlib.dll.a; curl and libxlsxwriter look for -lz too.
  [[ -f "$PREFIX/lib/libz.dll.a" ]] || cp "$PREFIX/lib/libzlib.dll.a" "$PREFIX/lib/libz.dll.a"
  cmake_package curl -DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DBUILD_CURL_EXE=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_ZLIB=ON
  cmake_package libxlsxwriter -DBUILD_SHARED_LIBS=ON -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  cmake_package fmtlib -DBUILD_SHARED_LIBS=ON -DFMT_DOC=OFF -DFMT_TEST=OFF
  cmake_package spdlog -DBUILD_SHARED_LIBS=ON -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF
  cmake_package simdjson -DBUILD_SHARED_LIBS=ON -DSIMDJSON_DEVELOPER_MODE=OFF
  cmake_package nlohmann-json3 -DJSON_BuildTests=OFF
  cmake_package cpp-httplib -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF \
    -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
  cmake_package googletest -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON
  build_openssl
  build_libpq
  build_qt
}

# The compiler's run-time libraries join the others, so one folder serves Wine and the installer.
copy_runtime() {
  local gccdir; gccdir=$(dirname "$($TRIPLET-g++-posix -print-libgcc-file-name)")
  cp -u "$gccdir/libstdc++-6.dll" "$gccdir/libgcc_s_seh-1.dll" "$PREFIX/bin/"
  cp -u "/usr/$TRIPLET/lib/libwinpthread-1.dll" "$PREFIX/bin/"
}

# A Windows path for a Linux one (Wine's drive Z: is the Linux root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

build_program() {
  log "orsanel.exe, the test programs and the fake registry"
  mkdir -p "$BUILD"  # a clean clone has no build folder yet; the logs go beside it
  PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$PREFIX" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DORSANEL_TESTS=ON -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST > "$BUILD.configure.log" 2>&1 \
    || { tail -30 "$BUILD.configure.log"; return 1; }
  nice -n 15 cmake --build "$BUILD" -j "$JOBS" > "$BUILD.build.log" 2>&1 || { grep -m5 -A5 'error' "$BUILD.build.log"; return 1; }
}

# A Wine prefix of the build's own, so that the tests never see a user's Wine setup.
export WINEPREFIX="${ORSANEL_WINEPREFIX:-$CACHE/wine-tests}"
wine_env() {
  export WINEPATH="$(winpath "$PREFIX/bin")"
  [[ -d "$WINEPREFIX" ]] || WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i > /dev/null 2>&1
  # A new prefix's Fonts folder is empty, where Windows has its own fonts: the offscreen platform
  # the tests use reads that folder (Wine passes no QT_ variable from Linux to its programs).
  cp -n /usr/share/fonts/truetype/dejavu/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}

# A throwaway PostgreSQL server on Linux for the Windows programs under Wine: a new cluster in a
# folder of its own (as root, owned by the postgres user, since initdb refuses root), listening on
# 127.0.0.1 only on a free port, password (scram-sha-256) over TCP, TLS on with a certificate for
# "localhost" signed by a root certificate made for the run, and the role `orsanel_test` (no
# superuser) that owns the tests' databases. pg_server_start exports
#   ORSANEL_TEST_PG_URL       the superuser's libpq URI (postgresql://postgres:...@127.0.0.1:PORT/postgres)
#   ORSANEL_TEST_PG_ROOTCERT  that root certificate, as a Windows path (for sslrootcert=)
#   ORSANEL_TEST_PG_URL_FILE  as a Windows path, the file admin_url holding that URI, with user_password
#                             (orsanel_test's) beside it: what tests/support/pg_server.sh writes for
#                             the Linux tests, which PgTestServer reads under Wine too
# and keeps the folder in PG_SERVER_DIR; pg_server_stop stops the server and removes the folder.
PG_BINDIR=/usr/lib/postgresql/15/bin
PG_SERVER_DIR=""
pg_as_owner() { if ((EUID == 0)); then runuser -u postgres -- "$@"; else "$@"; fi; }
pg_server_start() {
  PG_SERVER_DIR=$(mktemp -d /tmp/orsanel-pg.XXXXXX)
  local dir=$PG_SERVER_DIR password port attempt
  ((EUID == 0)) && chown postgres: "$dir"
  chmod 700 "$dir"
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  (umask 077 && printf '%s\n' "$password" > "$dir/pwfile")
  # The root certificate and the server's, for "localhost" only: a client that asks for another
  # name (127.0.0.1 included) must refuse it under sslmode=verify-full.
  (cd "$dir" && umask 077 &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Orsanel test root" \
      -addext basicConstraints=critical,CA:TRUE -keyout root.key -out root.crt &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout server.key -out server.csr &&
    printf 'subjectAltName=DNS:localhost\n' > server.ext &&
    openssl x509 -req -in server.csr -CA root.crt -CAkey root.key -CAcreateserial -days 2 -extfile server.ext -out server.crt &&
    chmod 644 root.crt) > "$dir/certificates.log" 2>&1 || { cat "$dir/certificates.log"; return 1; }
  ((EUID == 0)) && chown postgres: "$dir"/*
  pg_as_owner "$PG_BINDIR/initdb" -D "$dir/data" -U postgres --pwfile="$dir/pwfile" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; return 1; }
  rm -f "$dir/pwfile"
  # A port free now may be taken before the server binds it: a few tries.
  for attempt in 1 2 3 4 5; do
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    pg_as_owner "$PG_BINDIR/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start -o "-c listen_addresses=127.0.0.1 \
      -p $port -k $dir -c fsync=off -c max_connections=300 -c ssl=on -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key" \
      > /dev/null && break
    port=""
  done
  [[ -n "$port" ]] || { echo "The PostgreSQL server did not start:"; tail -20 "$dir/server.log"; return 1; }
  local user_password; user_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  pg_as_owner "$PG_BINDIR/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q -c \
    "CREATE ROLE orsanel_test LOGIN PASSWORD '$user_password' NOSUPERUSER NOCREATEDB NOCREATEROLE" > /dev/null \
    || { echo "The role orsanel_test was not created"; return 1; }
  export ORSANEL_TEST_PG_URL="postgresql://postgres:$password@127.0.0.1:$port/postgres"
  printf '%s\n' "$ORSANEL_TEST_PG_URL" > "$dir/admin_url"
  printf '%s\n' "$user_password" > "$dir/user_password"
  export ORSANEL_TEST_PG_URL_FILE; ORSANEL_TEST_PG_URL_FILE=$(winpath "$dir/admin_url")
  export ORSANEL_TEST_PG_ROOTCERT; ORSANEL_TEST_PG_ROOTCERT=$(winpath "$dir/root.crt")
  PG_SERVER_PORT=$port PG_SERVER_PASSWORD=$password PG_SERVER_USER_PASSWORD=$user_password
  echo "PostgreSQL $("$PG_BINDIR/postgres" -V | awk '{print $3}') on 127.0.0.1:$port (cluster in $dir)"
}
# psql as the superuser, through the server's socket.
pg_psql() { pg_as_owner "$PG_BINDIR/psql" -h "$PG_SERVER_DIR" -p "$PG_SERVER_PORT" -U postgres -v ON_ERROR_STOP=1 -q "$@"; }
pg_server_stop() {
  [[ -n "$PG_SERVER_DIR" && -d "$PG_SERVER_DIR" ]] || return 0
  [[ -f "$PG_SERVER_DIR/data/postmaster.pid" ]] && \
    pg_as_owner "$PG_BINDIR/pg_ctl" -D "$PG_SERVER_DIR/data" -m fast -w -t 30 stop > /dev/null 2>&1 || true
  rm -rf "$PG_SERVER_DIR"
  PG_SERVER_DIR=""
  unset ORSANEL_TEST_PG_URL ORSANEL_TEST_PG_ROOTCERT ORSANEL_TEST_PG_URL_FILE
}

# libpq.dll under Wine against that server: plain TCP with the password, a wrong password refused,
# TLS with the certificate verified (sslmode=verify-full), and a certificate for another name
# refused. The check program is built twice, through pkg-config and through FindPostgreSQL.
LIBPQ_CHECK="$WORK/libpq-check"
build_libpq_check() {
  local b=$LIBPQ_CHECK
  PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S "$ROOT/scripts/windows-libpq-check" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_PREFIX_PATH="$PREFIX" > "$b.configure.log" 2>&1 \
    || { tail -20 "$b.configure.log"; return 1; }
  cmake --build "$b" > "$b.build.log" 2>&1 || { tail -20 "$b.build.log"; return 1; }
}
run_libpq_check() {
  log "libpq.dll under Wine against a PostgreSQL server on 127.0.0.1"
  local b=$LIBPQ_CHECK status=0 exe
  # From nothing, so that the configure log says what each way found in this run's prefix.
  rm -rf "$b"
  build_libpq_check || return 1
  grep -h -E 'Found (PostgreSQL|libpq)' "$b.configure.log" | sed 's/^-- */    /' || true
  wine_env
  for exe in libpq_check_pkgconfig libpq_check_findpostgresql; do
    libpq_check_cases "$(winpath "$b/$exe.exe")" "$exe" || status=1
  done
  return $status
}

# The check's four cases, with the program $1 (a Windows path) started from the current folder;
# each prints one line after the label $2.
libpq_check_cases() { # program label
  local user="postgres:$PG_SERVER_PASSWORD" port=$PG_SERVER_PORT status=0 i line
  local root="sslrootcert=${ORSANEL_TEST_PG_ROOTCERT//\\//}"
  local cases=(
    "plain|plain TCP, scram-sha-256|postgresql://$user@127.0.0.1:$port/postgres?sslmode=disable"
    "refused|wrong password|postgresql://postgres:wrong@127.0.0.1:$port/postgres?sslmode=disable"
    "tls|TLS verify-full, localhost|postgresql://$user@localhost:$port/postgres?hostaddr=127.0.0.1&sslmode=verify-full&$root"
    "refused|TLS verify-full, other name|postgresql://$user@127.0.0.1:$port/postgres?sslmode=verify-full&$root")
  for i in "${cases[@]}"; do
    IFS='|' read -r expect label url <<< "$i"
    # Wine says nothing (WINEDEBUG) when a DLL is missing: the program then ends at once with no line.
    line=$(wine "$1" "$expect" "$url" 2>&1 | tr -d '\r') || status=1
    [[ -n "$line" ]] || line="FAILED: no answer (a DLL missing?)"
    printf '    %-28s %-30s %s\n' "$2" "$label:" "$line"
    [[ "$line" == ok:* ]] || status=1
  done
  return $status
}

run_tests() {
  log "The tests under Wine (offscreen platform)"
  wine_env
  # One Wine server for the whole run: without it each of the hundreds of test processes starts
  # Wine's server and services again (seconds each).
  wineserver -p
  wine cmd /c exit > /dev/null 2>&1 || true
  local status=0
  # One PostgreSQL server for libpq's check and the tests that run on the server: the engine tests
  # (engine_test.h, pg_test_server.h) make their databases there through ORSANEL_TEST_PG_URL_FILE.
  pg_server_start || return 1
  run_libpq_check || status=1
  # As on Linux, all but the tests labelled slow.
  (cd "$BUILD" && ctest --output-on-failure --timeout 600 -j "$JOBS" -LE slow 2>&1) | tee "$BUILD.ctest.log" \
    || status=$?
  pg_server_tests_summary "$BUILD.ctest.log"
  pg_server_stop
  wineserver -k 2>/dev/null || true
  return $status
}

# How many of the tests in ctest's log $1 ran on the server (those of both engines, named .../Postgres),
# and how many of them passed; kept in $BUILD.ctest.server for the summary at the end.
pg_server_tests_summary() { # log
  local ran passed
  ran=$(grep -c -E 'Test +#[0-9]+: [^ ]+/Postgres ' "$1" || true)
  passed=$(grep -E 'Test +#[0-9]+: [^ ]+/Postgres ' "$1" | grep -c -E ' Passed +[0-9.]+ sec' || true)
  echo "On the PostgreSQL server (tests named .../Postgres): $ran run, $passed passed, $((ran - passed)) not passed" \
    | tee "$BUILD.ctest.server"
}

# The DLLs a Windows program or library imports, found in the cache, recursively.
dll_closure() {
  local queue=("$@") seen=" " f dll
  while ((${#queue[@]})); do
    f=${queue[0]}; queue=("${queue[@]:1}")
    for dll in $($TRIPLET-objdump -p "$f" | awk '/DLL Name:/{print $3}'); do
      # Windows matches DLL names without case: libpq's import library names LIBPQ.dll.
      dll=$(find "$PREFIX/bin" -maxdepth 1 -iname "$dll" -printf '%f\n' | head -n 1)
      [[ -n "$dll" && "$seen" != *" $dll "* ]] || continue
      seen+="$dll "; echo "$dll"; queue+=("$PREFIX/bin/$dll")
    done
  done
}

make_installer() {
  log "The installed layout and the NSIS installer"
  local layout="$ROOT/dist/Orsanel"
  rm -rf "$layout"; mkdir -p "$layout"
  cmake --install "$BUILD" --prefix "$layout" > /dev/null
  # Qt's plugins: the Windows platform, its native style and the icon reader.
  local plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll)
  local p
  for p in "${plugins[@]}"; do mkdir -p "$layout/$(dirname "$p")"; cp "$PREFIX/plugins/$p" "$layout/$p"; done
  for dll in $(dll_closure "$layout/orsanel.exe" "${plugins[@]/#/$layout/}" | sort -u); do
    cp "$PREFIX/bin/$dll" "$layout/"
  done
  # The program imports libpq.dll (a team's PostgreSQL server), which brings OpenSSL's two.
  local needed
  for needed in libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
    [[ -f "$layout/$needed" ]] || { echo "$needed is missing from the installed layout"; return 1; }
  done
  printf '[Paths]\nPlugins = .\n' > "$layout/qt.conf"
  makensis -V2 -DSOURCE_DIR="$layout" -DVERSION="$VERSION" -DOUT_DIR="$ROOT/dist" \
    "$ROOT/packaging/windows/orsanel.nsi"
  echo "Installer: $INSTALLER ($(du -h "$INSTALLER" | cut -f1))"
}

# The installer run silently in a new Wine prefix, then the installed program started in
# scheduled mode from another folder against the Windows fake registry on 127.0.0.1. Done twice:
# for a plain user name and for one with accents (Wine names the user folder after $USER).
try_installed() {
  log "The installed program under Wine"
  local port status=0 user n=0
  export WINEPREFIX="$CACHE/wine-tests"
  # The fake registry is a build product: its DLLs are the cache's (wine_env says where).
  wine_env
  rm -f "$CACHE/fake_registry.log"  # an earlier run's banner must not pass for this one's
  # On port 0 the system gives it a free port, which its banner names: no clash with a port in use.
  wine "$(winpath "$BUILD/tools/fake_registry.exe")" --port 0 --count 300 --from "$(date -d '-20 days' +%F)" \
    --to "$(date +%F)" --departments 69 > "$CACHE/fake_registry.log" 2>&1 &
  local registry=$!
  for _ in $(seq 90); do grep -qs "Fake registry on" "$CACHE/fake_registry.log" && break; sleep 1; done
  port=$(registry_port "$CACHE/fake_registry.log")
  [[ -n "$port" ]] || { echo "The fake registry did not start:"; cat "$CACHE/fake_registry.log"; return 1; }
  build_libpq_check && pg_server_start || { kill $registry 2>/dev/null; return 1; }
  for user in orsanel "Hélène Côté"; do
    USER="$user" LOGNAME="$user" try_installed_as "$CACHE/wine-trial-$((++n))" $port || status=1
  done
  pg_server_stop
  kill $registry 2>/dev/null || true
  WINEPREFIX="$CACHE/wine-tests" wineserver -k 2>/dev/null || true
  return $status
}

# The port in the fake registry's banner ("Fake registry on http://127.0.0.1:PORT: ..."), or nothing.
registry_port() { # log
  sed -n 's|^Fake registry on http://127\.0\.0\.1:\([0-9][0-9]*\):.*|\1|p' "$1" 2>/dev/null | head -n 1
}

try_installed_as() { # prefix port
  local port=$2
  rm -rf "$1"
  export WINEPREFIX="$1"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i > /dev/null 2>&1
  wine "$(winpath "$INSTALLER")" /S; wineserver -w
  local local_app_data="$WINEPREFIX/drive_c/users/$USER/AppData/Local"
  local installed="$local_app_data/Programs/Orsanel" data="$local_app_data/Orsanel"
  [[ -f "$installed/orsanel.exe" ]] || { echo "[$USER] nothing installed in $installed"; return 1; }
  [[ -f "$local_app_data/../Roaming/Microsoft/Windows/Start Menu/Programs/Orsanel.lnk" ]] \
    || { echo "[$USER] no Start-menu entry"; return 1; }
  echo "[$USER] installed in $(wine_path_of "$installed"), with its Start-menu entry"
  # The installed folder holds libpq.dll and every DLL it needs: the check program, started from
  # that folder without WINEPATH, finds them there and nowhere else.
  (cd "$installed" && WINEPATH= libpq_check_cases "$(winpath "$LIBPQ_CHECK/libpq_check_pkgconfig.exe")" \
    "[$USER] installed libpq") || { echo "[$USER] libpq.dll does not work from the installed folder"; return 1; }
  # A first run creates the folders and the database; the watch is then stored beforehand.
  run_scheduled "$installed" $port > /dev/null 2>&1 || true
  sqlite3 "$data/data/orsanel.db" "INSERT INTO watches (name, active, date_window_days, date_start, date_end,
    naf_codes, departments, headquarters_only, active_only, created_at, last_run_at)
    VALUES ('Créations du Rhône', 1, 30, '', '', '[]', '[\"69\"]', 0, 0, strftime('%Y-%m-%dT%H:%M:%S','now'), NULL);
    INSERT OR REPLACE INTO app_settings (key, value) VALUES ('auto_report', '1')"
  local rc=0 companies results backups workbook pdf
  run_scheduled "$installed" $port || rc=$?
  companies=$(sqlite3 "$data/data/orsanel.db" "SELECT count(*) FROM companies")
  results=$(sqlite3 "$data/data/orsanel.db" "SELECT count(*) FROM watch_results")
  backups=$(find "$data/backups" -name 'orsanel_*.db' | wc -l)
  # The periodic report, written under the user's own folder: a workbook and a PDF with its text.
  workbook=$(find "$data" -name 'rapport_*.xlsx' | head -n 1)
  pdf=$(find "$data" -name 'rapport_*.pdf' | head -n 1)
  echo "[$USER] $(wine_path_of "$data"): exit code $rc, $companies companies, $results watch results," \
       "logs\\app.log $(wc -l < "$data/logs/app.log") lines, $backups daily backup(s)," \
       "report: ${workbook:+$(basename "$workbook")} ${pdf:+$(basename "$pdf")}"
  tail -n 5 "$data/logs/app.log" | sed 's/^/    /'
  [[ $rc == 0 && $companies -gt 0 && $results -gt 0 && $backups -gt 0 && -n "$workbook" && -n "$pdf" ]] || return 1
  /usr/bin/python3 "$ROOT/tests/support/read_workbook.py" "$workbook" > /dev/null \
    || { echo "[$USER] the report's workbook does not open"; return 1; }
  pdftotext "$pdf" - | grep -q "Rapport Orsanel" || { echo "[$USER] the report's PDF has no text"; return 1; }
  try_installed_on_server "$installed" $port
}

# The installed program on a team's server, through the libpq.dll of its folder: a scheduled run
# with ORSANEL_DATABASE_URL naming a new empty database creates the schema there; with a watch then
# stored there, a second run stores its companies and results on the server.
try_installed_on_server() { # installed_dir port
  local db="orsanel_trial_$$_$RANDOM" rc=0 version companies results
  pg_psql -d postgres -c "CREATE DATABASE $db OWNER orsanel_test" > /dev/null || return 1
  local url="postgresql://orsanel_test:$PG_SERVER_USER_PASSWORD@127.0.0.1:$PG_SERVER_PORT/$db"
  ORSANEL_DATABASE_URL=$url run_scheduled "$1" $2 > /dev/null 2>&1 || true
  version=$(pg_psql -d "$db" -tA -c "SELECT max(version) FROM orsanel_schema" 2>&1) || version="none ($version)"
  pg_psql -d "$db" -c "INSERT INTO watches (name, active, date_window_days, date_start, date_end, naf_codes,
    departments, headquarters_only, active_only, created_at, last_run_at)
    VALUES ('Créations du Rhône', 1, 30, '', '', '[]', '[\"69\"]', 0, 0, to_char(now(), 'YYYY-MM-DD\"T\"HH24:MI:SS'), NULL)" \
    > /dev/null 2>&1 || { echo "[$USER] on the server: no schema made by the first run (version: $version)"; return 1; }
  ORSANEL_DATABASE_URL=$url run_scheduled "$1" $2 > /dev/null 2>&1 || rc=$?
  companies=$(pg_psql -d "$db" -tA -c "SELECT count(*) FROM companies")
  results=$(pg_psql -d "$db" -tA -c "SELECT count(*) FROM watch_results")
  echo "[$USER] on the PostgreSQL server (database $db): schema version $version, exit code $rc," \
       "$companies companies, $results watch results"
  [[ $rc == 0 && $companies -gt 0 && $results -gt 0 ]]
}

wine_path_of() { winepath -w "$1" 2>/dev/null; }

# orsanel.exe --run-scheduled, started from System32 as the daily task starts it, without display.
run_scheduled() { # installed_dir port
  (cd "$WINEPREFIX/drive_c/windows/system32" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
     INSEE_API_KEY=cle-essai \
     ORSANEL_SIRENE_BASE_URL="http://127.0.0.1:$2/api-sirene/3.11" \
     ORSANEL_BODACC_RECORDS_URL="$(sed -n 's/.*ORSANEL_BODACC_RECORDS_URL=//p' "$CACHE/fake_registry.log" | tr -d '\r')" \
     WINEPATH= wine "$(wine_path_of "$1")\\orsanel.exe" --run-scheduled)
}

# A virtual screen on a display of its own: Xvfb picks a free display number and writes it on the
# descriptor -displayfd names, so the screenshot never lands on another program's display. Sets
# XVFB_DISPLAY (":N") and XVFB_PID.
start_xvfb() { # WxHxD
  local answer
  answer=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3> "$answer" > /dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [[ -s "$answer" ]] && break; sleep 0.1; done
  XVFB_DISPLAY=":$(tr -dc '0-9' < "$answer")"
  rm -f "$answer"
  if [[ "$XVFB_DISPLAY" == ":" ]]; then
    echo "Xvfb did not start"; kill "$XVFB_PID" 2>/dev/null || true; return 1
  fi
}

# The installed program's window under Wine on a virtual screen, on the database its watch run
# filled (the first trial prefix): the dashboard after that search, as a PNG.
take_screenshot() {
  log "The window under Wine on Xvfb"
  export WINEPREFIX="$CACHE/wine-trial-1" USER=orsanel LOGNAME=orsanel
  local installed="$WINEPREFIX/drive_c/users/orsanel/AppData/Local/Programs/Orsanel" out="$ROOT/docs/screenshots/windows.png"
  local display xvfb
  wineserver -k 2>/dev/null || true  # a server started without a display would keep none
  start_xvfb 1280x800x24 || return 1
  display=$XVFB_DISPLAY xvfb=$XVFB_PID
  # In a Wine desktop of the screen's size: with no window manager on Xvfb, a top-level window of
  # Wine's own X11 driver may never be mapped.
  DISPLAY=$display INSEE_API_KEY=cle-essai WINEPATH= \
    wine explorer /desktop=Orsanel,1280x800 "$(wine_path_of "$installed")\\orsanel.exe" > /dev/null 2>&1 &
  local program=$!
  sleep "${ORSANEL_WINDOWS_SETTLE:-25}"
  mkdir -p "$(dirname "$out")"
  DISPLAY=$display import -window root "$out"
  echo "Screenshot: $out"
  kill $program 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill $xvfb 2>/dev/null || true
}

main() {
  local status=0
  trap pg_server_stop EXIT
  want deps && install_packages
  if want libs; then
    local t=$(date +%s)
    build_libraries
    copy_runtime
    echo "Libraries ready in $(( $(date +%s) - t )) s"
  fi
  want build && build_program
  if want test; then run_tests || status=1; fi
  want installer && make_installer
  if want trial; then try_installed || status=1; fi
  want screenshot && take_screenshot
  log "Done in $(( $(date +%s) - START )) s"
  # What counts last: the tests under Wine and the installer.
  if want test && [[ -f "$BUILD.ctest.log" ]]; then
    echo "Tests under Wine (whole output in $BUILD.ctest.log):"
    sed -n '/tests passed, /,$p' "$BUILD.ctest.log" | grep -v '^Errors while running CTest$' | grep -v '^$'
    cat "$BUILD.ctest.server" 2>/dev/null || true
  fi
  want installer && ls -l "$INSTALLER"
  return $status
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then main "$@"; fi
