#!/usr/bin/env bash
# Cross-builds the codec libraries of the Windows form from Debian's source packages, at the
# versions the Linux build links, as static i686-w64-mingw32 libraries into a prefix outside
# the repository keyed by those versions, and prints the prefix. A prefix that is already
# complete is reused as it is.
#
#   scripts/win-codecs.sh                 build the prefix if it is missing; print it
#   scripts/win-codecs.sh --print-prefix  print the prefix only
#
# ORVI_WIN_CODECS_CACHE sets the folder of the prefixes (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/orvi-win-codecs). Progress goes to stderr.
set -euo pipefail

HOST=i686-w64-mingw32
CC_CROSS=$HOST-gcc-posix
CXX_CROSS=$HOST-g++-posix
SOURCES=(libogg libgsm ffmpeg libvorbis flac lame opencore-amr vo-amrwbenc)
# The binary package of each source that the Linux build links: its version is the one built.
declare -A LINKED=(
  [ffmpeg]=libavcodec-dev [libogg]=libogg-dev [libvorbis]=libvorbis-dev [flac]=libflac-dev
  [lame]=libmp3lame-dev [opencore-amr]=libopencore-amrnb-dev [vo-amrwbenc]=libvo-amrwbenc-dev
  [libgsm]=libgsm1
)
SCRIPT=$(readlink -f "$0")
JOBS=$(nproc)

say() { echo "win-codecs: $*" >&2; }
fail() { say "$*"; exit 1; }

# The source version behind a binary package: the installed one, else apt's candidate.
source_version() {
  local pkg=$1 version
  version=$(dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}' "$pkg" 2>/dev/null |
            awk '$1 == "ii" { print $2 }')
  if [ -z "$version" ]; then
    version=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | awk '
      /^Version:/ { v = $2 }
      /^Source:/ && $3 ~ /^\(/ { s = substr($3, 2, length($3) - 2) }
      END { print (s != "" ? s : v) }')
  fi
  [ -n "$version" ] || fail "no version of $pkg is known to apt"
  echo "$version"
}

declare -A VERSION
for src in "${SOURCES[@]}"; do VERSION[$src]=$(source_version "${LINKED[$src]}"); done

# The key covers the versions and the build steps of this script (from "Build steps" on),
# which hold every compiler and configure option.
key=$( { for src in "${SOURCES[@]}"; do echo "$src ${VERSION[$src]}"; done; sed -n '/^# Build steps/,$p' "$SCRIPT"; } |
       sha256sum | cut -c1-16)
PREFIX=${ORVI_WIN_CODECS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvi-win-codecs}/$key

if [ "${1:-}" = --print-prefix ] || [ -f "$PREFIX/versions" ]; then
  echo "$PREFIX"
  exit 0
fi
# One build per prefix at a time; who waited finds it built.
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
if [ -f "$PREFIX/versions" ]; then
  echo "$PREFIX"
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# deb-src entries for the machine's Debian entries: same mirrors, suites and components, in a
# file of their own, in the form the machine uses.
add_deb_src() {
  local debian_uri='/debian(-security)?/?$' entries file
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    file=/etc/apt/sources.list.d/orvi-deb-src.sources
    entries=$(awk -v uri="$debian_uri" '
      function flush() {
        if (stanza != "" && types ~ /(^| )deb( |$)/ && types !~ /deb-src/ && uris ~ uri && enabled != "no")
          printf "%s%s", (out++ ? "\n" : ""), stanza
        stanza = ""; types = ""; uris = ""; enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types); stanza = stanza "Types: deb-src\n"; next }
      /^URIs:/ { uris = $0 }
      /^Enabled:/ { enabled = tolower($2) }
      { stanza = stanza $0 "\n" }
      END { flush() }' /etc/apt/sources.list.d/debian.sources)
  elif [ -f /etc/apt/sources.list ]; then
    file=/etc/apt/sources.list.d/orvi-deb-src.list
    entries=$(awk -v uri="$debian_uri" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) while ($i !~ /\]$/) i++
        if ($2 ~ /^\[/) i++
        if ($i ~ uri) { sub(/^deb/, "deb-src"); print }
      }' /etc/apt/sources.list)
  else
    fail "neither /etc/apt/sources.list nor /etc/apt/sources.list.d/debian.sources names a Debian mirror"
  fi
  # Nothing to add where the entries have deb-src already; sources_known tells the rest.
  [ -n "$entries" ] || return 0
  if [ "$(cat "$file" 2>/dev/null)" != "$entries" ]; then
    say "adding deb-src for the Debian mirror ($file)"
    echo "$entries" | $SUDO tee "$file" >/dev/null
  fi
}

sources_known() {
  local src versions
  for src in "${SOURCES[@]}"; do
    versions=$(apt-cache showsrc --only-source "$src" 2>/dev/null | grep '^Version:' || true)
    grep -qxF "Version: ${VERSION[$src]}" <<<"$versions" || return 1
  done
}

add_deb_src
if ! sources_known; then
  say "apt-get update"
  $SUDO apt-get update -qq >&2 || fail "apt-get update failed"
  sources_known || fail "the Debian mirror offers not every source at the version the Linux build links"
fi

WORK=$(mktemp -d "$(dirname "$PREFIX")/build.XXXXXX")
STAGE=$WORK/prefix
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$STAGE" "$WORK/logs"
export PKG_CONFIG_LIBDIR=$STAGE/lib/pkgconfig PKG_CONFIG_PATH=
# Build steps.
# SSE2 floating point, as on x86-64: the floating-point decoders then round as the Linux build's do.
CROSS_FLAGS="-O2 -msse2 -mfpmath=sse"

# Runs a build step with its output in the package's log; on failure shows the log's end.
run_logged() {
  local src=$1; shift
  if ! "$@" >>"$WORK/logs/$src.log" 2>&1; then
    say "$src failed; the end of its log:"
    tail -n 40 "$WORK/logs/$src.log" >&2
    return 1
  fi
}

fetch() {
  local src=$1
  (cd "$WORK" && apt-get source -q --only-source "$src=${VERSION[$src]}")
}

source_dir() { find "$WORK" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

autotools_build() {
  local src=$1; shift
  cd "$(source_dir "$src")"
  ./configure --host=$HOST --prefix="$STAGE" --enable-static --disable-shared \
    CC=$CC_CROSS CXX=$CXX_CROSS CFLAGS="$CROSS_FLAGS" CXXFLAGS="$CROSS_FLAGS" "$@"
  make -j"$JOBS"
  make install
}

build_libogg() { autotools_build libogg; }
build_libvorbis() { autotools_build libvorbis --disable-docs --disable-examples --disable-oggtest --with-ogg="$STAGE"; }
build_lame() { autotools_build lame --disable-frontend --disable-decoder --disable-gtktest --disable-analyzer-hooks; }
build_opencore-amr() { autotools_build opencore-amr --disable-examples; }
build_vo-amrwbenc() { autotools_build vo-amrwbenc; }

# libgsm has a plain makefile; the flags are Debian's (its rules file), without -fPIC.
build_libgsm() {
  cd "$(source_dir libgsm)"
  make -j"$JOBS" CC=$CC_CROSS AR=$HOST-ar RANLIB=$HOST-ranlib MULHACK=-DUSE_FLOAT_MUL \
    "CCFLAGS=-c $CROSS_FLAGS -Wall -D_REENTRANT -DNeedFunctionPrototypes=1" ./lib/libgsm.a
  mkdir -p "$STAGE/include/gsm" "$STAGE/lib"
  cp inc/gsm.h "$STAGE/include/gsm/"
  cp lib/libgsm.a "$STAGE/lib/"
}

build_flac() {
  cd "$(source_dir flac)"
  cmake -S . -B build-win -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=i686 \
    -DCMAKE_C_COMPILER=$CC_CROSS -DCMAKE_CXX_COMPILER=$CXX_CROSS -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$CROSS_FLAGS" -DCMAKE_CXX_FLAGS_RELEASE="$CROSS_FLAGS" \
    -DCMAKE_FIND_ROOT_PATH="$STAGE;/usr/$HOST" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$STAGE" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF \
    -DOGG_ROOT="$STAGE"
  cmake --build build-win -j"$JOBS"
  cmake --install build-win
}

# The audio codecs of libavcodec: the entries of allcodecs.c from its audio section up to its
# subtitles (the audio, PCM, DPCM and ADPCM codecs), and those defined as audio elsewhere in
# that list (the Speex decoder sits among the video codecs). Of the outside libraries only
# libgsm is used, for the GSM 6.10 encoder the Linux build has through it.
ffmpeg_audio_codecs() {
  local kind=$1
  {
    awk -v kind="$kind" '
      /\/\* audio codecs \*\// { on = 1 }
      /\/\* subtitles \*\// { on = 0 }
      on && match($0, "ff_[a-z0-9_]+_" kind ";") { print substr($0, RSTART + 3, RLENGTH - 4 - length(kind) - 1) }
    ' libavcodec/allcodecs.c
    awk -v kind="$kind" '
      /^const FFCodec ff_[a-z0-9_]+ = \{/ { name = $3; sub(/^ff_/, "", name); next }
      name != "" && /AVMEDIA_TYPE_AUDIO/ { if (sub("_" kind "$", "", name)) print name; name = "" }
      /^\};/ { name = "" }
    ' libavcodec/*.c | grep -v '^lib'
  } | sort -u | paste -sd, -
}

build_ffmpeg() {
  cd "$(source_dir ffmpeg)"
  ./configure --prefix="$STAGE" --enable-cross-compile --cross-prefix=$HOST- --cc=$CC_CROSS --cxx=$CXX_CROSS \
    --arch=x86 --target-os=mingw32 --pkg-config=false --enable-static --disable-shared \
    --disable-programs --disable-doc --disable-network --disable-autodetect --disable-debug \
    --disable-everything --disable-avformat --disable-avdevice --disable-avfilter --disable-swscale \
    --disable-postproc --enable-swresample --enable-libgsm \
    --extra-cflags="$CROSS_FLAGS -I$STAGE/include" --extra-ldflags="-L$STAGE/lib" \
    --enable-decoder="$(ffmpeg_audio_codecs decoder)" \
    --enable-encoder="$(ffmpeg_audio_codecs encoder),libgsm,libgsm_ms" --enable-parsers
  make -j"$JOBS"
  make install
}

started=$(date +%s)
for src in "${SOURCES[@]}"; do
  say "$src ${VERSION[$src]}: fetching the Debian source"
  run_logged "$src" fetch "$src" || exit 1
done
# libogg and libgsm first: libvorbis and FLAC link libogg, FFmpeg libgsm; the rest build side
# by side.
for src in libogg libgsm; do
  say "$src: building"
  run_logged "$src" "build_$src" || exit 1
done
pids=()
for src in "${SOURCES[@]}"; do
  [ "$src" = libogg ] || [ "$src" = libgsm ] && continue
  say "$src: building"
  (run_logged "$src" "build_$src") &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1

for src in "${SOURCES[@]}"; do echo "$src ${VERSION[$src]}"; done >"$STAGE/versions"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
# pkg-config files name the staging folder: point them at the kept prefix.
sed -i "s|$STAGE|$PREFIX|g" "$PREFIX"/lib/pkgconfig/*.pc
rm -f "$PREFIX"/lib/*.la
say "built in $(( $(date +%s) - started )) s: $PREFIX"
echo "$PREFIX"
