#!/bin/bash
# Installs what is missing, builds, lays out the program folder in ./dist as an installation would
# leave it, and starts the program there (the program folder is also its working directory).
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$TOP/scripts/install-deps.sh"
"$TOP/scripts/build.sh"
BUILD=${QUORVEX_BUILD_DIR:-$TOP/build}
DIST=${QUORVEX_DIST_DIR:-$TOP/dist}
mkdir -p "$DIST"

install -m 0755 "$BUILD/bin/IvraExamMonitor" "$DIST/IvraExamMonitor"
cp -f "$BUILD/translate_en.qm" "$DIST/"
# The maintenance tool's files that start-up checks; kept when the tool has already written its own.
[ -f "$DIST/components.xml" ] || cp "$TOP/scripts/install-layout/components.xml" "$DIST/"
# Pictures read from the program folder: the overlay logo, the preview's connecting image, the window icon.
for f in ivralogo.png connecting.png ivra.ico; do
  install -m 0644 "$TOP/resource/$f" "$DIST/$f"
done
for f in "$TOP"/scripts/install-layout/*; do
  n=$(basename "$f"); [ -e "$DIST/$n" ] || cp -r "$f" "$DIST/$n"
done

# Setting the clock and the ICMP echo need these capabilities (as admin rights would on Windows).
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO setcap 'cap_sys_time,cap_net_raw+ep' "$DIST/IvraExamMonitor" 2>/dev/null \
  || echo "note: setcap failed; clock setting and ICMP echo need root"

# No camera on this machine: take the picture from GStreamer's test pattern.
if [ -z "${QUORVEX_CAMERA:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
  export QUORVEX_CAMERA="videotestsrc is-live=true ! video/x-raw,width=1280,height=720,framerate=25/1 ! videoconvert ! appsink"
  echo "note: no camera found, using the GStreamer test pattern"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "note: no display; starting offscreen"
  export QT_QPA_PLATFORM=offscreen
fi
cd "$DIST"
exec ./IvraExamMonitor "$@"
