#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: packages already present are skipped without touching the network.
set -euo pipefail
cd "$(dirname "$0")/.."

PAQUETES=(
  build-essential cmake ninja-build pkg-config git clang ccache
  libclang-rt-14-dev  # the sanitizer and libFuzzer runtimes of `make fuzz` (only recommended by clang)
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libicu-dev
  libcurl4-openssl-dev libasio-dev libcpp-httplib-dev libsodium-dev libssl-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libswscale-dev ffmpeg
  libtag1-dev libebur128-dev libmp3lame-dev libjpeg62-turbo-dev libpulse-dev pulseaudio pulseaudio-utils
  libdbus-1-dev  # the system bus, to ask the desktop's real-time broker for the audio thread
  libespeak-ng-dev espeak-ng-data
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  x11-utils imagemagick xdotool openbox dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  chromium fonts-noto-color-emoji fonts-droid-fallback
  python3 curl procps ca-certificates icecast2 nginx-light
)

faltan=()
# Node.js may come from outside Debian (with its own npm); only ask apt for it when absent.
command -v npm >/dev/null 2>&1 || PAQUETES+=(nodejs npm)
for p in "${PAQUETES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    faltan+=("$p")
  fi
done
if [ ${#faltan[@]} -gt 0 ]; then
  echo "[instalar] paquetes: ${faltan[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi

if [ -f ui/package-lock.json ] && { [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.instalado ]; }; then
  (cd ui && npm ci --no-audit --no-fund && touch node_modules/.instalado)
fi
