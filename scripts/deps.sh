#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the interop tests need.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libavcodec-dev libavutil-dev libswresample-dev libavformat-dev
  libmp3lame-dev libvorbis-dev libogg-dev libflac-dev libflac++-dev
  libopencore-amrnb-dev libopencore-amrwb-dev libvo-amrwbenc-dev
  libturbojpeg0-dev libpng-dev nlohmann-json3-dev libbcg729-dev
  ffmpeg sox flac vorbis-tools opus-tools speex mp3val lame python3-mutagen musepack-tools libimage-exiftool-perl
  libtag1-dev
  clang libclang-rt-14-dev
  hyperfine mediainfo mpg123 libsox-fmt-mp3 time bash-completion
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
