#!/usr/bin/env bash
# Installs every Debian package the viewer needs to build, run and test.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # toolkit and what it needs on X11
  juce-modules-source libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libasound2-dev
  libgl-dev
  # imaging libraries
  libjpeg62-turbo-dev libturbojpeg0-dev libopenjp2-7-dev libtinyxml-dev
  # the streaming XML parser that reads annotation files
  libexpat1-dev
  # tests
  libgtest-dev
  # independent readers and writers used as oracles by the tests: tiffcp,
  # tiffdump, tiffinfo, tiffset; vips, vipsheader; openslide-show-properties,
  # openslide-write-png; cjpeg, djpeg, jpegtran, wrjpgcom; opj_compress,
  # opj_decompress, opj_dump; xmllint
  libtiff-tools libtiff-dev libvips-tools openslide-tools libopenslide-dev
  libjpeg-turbo-progs libopenjp2-tools libxml2-utils
  # the source of the comma-decimal locale (de_DE) that the locale tests
  # compile with localedef
  locales
  # SVG readers for the built-in icons: ImageMagick's and librsvg's
  libmagickcore-6.q16-6-extra librsvg2-bin
  # fuzzing
  clang libclang-rt-14-dev
  # real-window tests (Xvfb, xvfb-run; xdotool; xprop, xwininfo; import,
  # convert, identify; openbox; xclip)
  xvfb xauth xdotool x11-utils imagemagick openbox xclip
  # reads the texts a real window shows (the zoom label, menu items)
  tesseract-ocr
  # the font the viewer's labels are measured and drawn in
  fonts-dejavu-core
  # an independent XML reader (with xmllint above) for the files the viewer writes
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
