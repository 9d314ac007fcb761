#!/usr/bin/env bash
# Installs what the Windows form needs: the mingw-w64 i686 cross compiler, widl and Wine; what
# scripts/win-codecs.sh needs to fetch and cross-build the codec libraries (dpkg-dev unpacks
# the sources, FFmpeg needs nasm and a host compiler); the tools that check written files;
# libwine-dev for the IDL files of the system interfaces that widl reads; python3 for the
# checks of orviaudio.exe's output; the JSON library's headers for orviaudio.exe.
set -euo pipefail
PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-tools libwine-dev wine wine32 libgtest-dev libgmock-dev cmake ninja-build
  dpkg-dev nasm gcc make pkg-config xz-utils ffmpeg flac vorbis-tools mp3val python3
  nlohmann-json3-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
started=$(date +%s)
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "deps-windows: installed ${missing[*]} in $(( $(date +%s) - started )) s" >&2
