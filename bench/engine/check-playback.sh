#!/bin/bash
# Plays a recording in a browser-grade player (Chromium, headless, a <video> element on a local
# file) and prints what the player saw: the duration it reports, whether a seek to 80 % lands and
# how far playback gets from there in the few seconds the page is given. By hand, not a test; needs chromium (PLAYER_CHECK=1
# scripts/install-deps.sh installs it).
#
#   bench/engine/check-playback.sh <recording.mp4>
#
# Prints one line: "PLAYBACK duration=<s> seeked=<s> played_to=<s> error=<code or none>".
set -euo pipefail
FILE=$(realpath "$1")
BROWSER=$(command -v chromium || command -v chromium-browser || true)
[ -n "$BROWSER" ] || { echo "needs chromium (PLAYER_CHECK=1 scripts/install-deps.sh)" >&2; exit 1; }
WORK=$(mktemp -d /tmp/playback-check.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
ln -s "$FILE" "$WORK/rec.mp4"
cat >"$WORK/check.html" <<'HTML'
<!doctype html>
<html><body>
<video id="v" src="rec.mp4" muted preload="auto"></video>
<pre id="out">PLAYBACK pending</pre>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
const r = { duration: -1, seeked: -1, played_to: -1, error: 'none' };
const show = () => { out.textContent = 'PLAYBACK ' + Object.entries(r).map(([k, x]) => k + '=' + x).join(' '); };
v.addEventListener('error', () => { r.error = v.error ? v.error.code : 'unknown'; show(); });
v.addEventListener('loadedmetadata', () => {
  r.duration = v.duration.toFixed(3); show();
  v.currentTime = v.duration * 0.8;
});
v.addEventListener('seeked', () => {
  r.seeked = v.currentTime.toFixed(3); show();
  v.addEventListener('timeupdate', () => { r.played_to = v.currentTime.toFixed(3); show(); });
  v.play().catch(e => { r.error = 'play:' + e.name; show(); });
}, { once: true });
</script>
</body></html>
HTML
"$BROWSER" --headless=new --no-sandbox --disable-gpu --allow-file-access-from-files \
  --autoplay-policy=no-user-gesture-required --virtual-time-budget=10000 \
  --dump-dom "file://$WORK/check.html" 2>/dev/null | grep -o 'PLAYBACK duration[^<]*'
