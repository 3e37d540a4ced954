#!/bin/bash
# Installs what is missing on a Debian 12 machine: build tools and libraries, and with --test also
# the test peers (PulseAudio, mosquitto, nginx with RTMP, node-media-server, GStreamer test source).
# Needs root, or sudo.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WITH_TEST=0
[ "${1:-}" = "--test" ] && WITH_TEST=1

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

BUILD_PKGS=(g++ make cmake pkg-config ninja-build
  qtbase5-dev qtmultimedia5-dev libqt5multimedia5-plugins libqt5sql5-sqlite qttools5-dev qttools5-dev-tools
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libopencv-dev libpaho-mqtt-dev libcurl4-openssl-dev libssl-dev libapr1-dev libaprutil1-dev openssl
  fonts-wqy-microhei gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  7zip p7zip-full libcap2-bin pulseaudio)
TEST_PKGS=(mosquitto mosquitto-clients nginx libnginx-mod-rtmp ffmpeg pulseaudio-utils
  alsa-utils libasound2-plugins gstreamer1.0-tools iproute2 procps xvfb xauth nodejs)

# PLAYER_CHECK=1: also the browser of bench/engine/check-playback.sh (a check run by hand).
PLAYER_PKGS=(chromium)

want=("${BUILD_PKGS[@]}")
[ $WITH_TEST = 1 ] && want+=("${TEST_PKGS[@]}")
[ "${PLAYER_CHECK:-0}" = 1 ] && want+=("${PLAYER_PKGS[@]}")
missing=()
for p in "${want[@]}"; do
  # node may come from outside Debian's packages (a newer build is often already there)
  if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ $WITH_TEST = 1 ]; then
  NMS="$HERE/peers/nms"
  if [ -f "$NMS/package-lock.json" ] && [ ! -d "$NMS/node_modules/node-media-server" ]; then
    (cd "$NMS" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
