#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Idempotent: when all
# of them are present it changes nothing and needs no network.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # platform layers: code pages and character sets, HTTP, regular expressions
  libicu-dev libcurl4-openssl-dev libpcre2-dev
  # benchmarks of the request routine compare with the curl command
  curl
  # the window: toolkit and a font with Chinese characters
  libfltk1.3-dev fonts-wqy-microhei
  # the terminal program's command line
  libcli11-dev
  # the hand-off library: JSON, the settings file's INI parser, and the download manager it queues
  # downloads in; the downloads window's desktop notifications
  nlohmann-json3-dev libinih-dev aria2 libnotify-dev
  # the other download manager the library can hand off to, for its tests
  uget
  # the downloads window's notifications are tested on a private session bus
  dbus-daemon
  # end-to-end tests and the demo without a display: an X server and a driver for it, and the
  # loopback interface of the tests' private network namespaces
  xvfb xdotool x11-utils imagemagick iproute2
  # the whole-job benchmarks serve the stand-in site's pages from a static server; the one of the
  # real program clicks through the X server's test extension
  nginx-light libxtst-dev
  # the stand-in of the audiobook site
  python3
  # the Windows build: MinGW-w64 (POSIX thread model, for std::thread), GoogleTest's sources,
  # 64-bit Wine and a zh_CN locale, so that code page 936 is Wine's ANSI code page
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest wine wine64 locales
  # the release archives: the icon's PNG pictures, and the checks of the desktop entry, the
  # AppStream metainfo and the Windows binaries' version resources
  libpng-dev desktop-file-utils appstream python3-pefile
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# 32-bit Wine, for running the 32-bit Windows build as it is. Optional: without it the Windows
# tests run in a 64-bit build under 64-bit Wine.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q '^install ok installed$'; then
  if ! { "${sudo[@]}" dpkg --add-architecture i386 && "${sudo[@]}" apt-get update -q &&
    "${sudo[@]}" apt-get install -y -q --no-install-recommends wine32:i386; }; then
    echo "32-bit Wine could not be installed; the Windows tests will use 64-bit Wine"
  fi
fi
