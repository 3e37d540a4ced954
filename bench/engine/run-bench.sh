#!/bin/bash
# Engine benchmark (by hand, not a test; about ten minutes).
#
#   bench/engine/run-bench.sh [<build dir>]        (default: $QUORVEX_BUILD_DIR or ./build)
#   BENCH_SECONDS=20 bench/engine/run-bench.sh      (shorter recordings)
#
# Records BENCH_SECONDS (60) seconds from the test camera (videotestsrc, 25 fps) and the default
# microphone with the caption strip, at 1280x720 and 1920x1080, quality 0.03 (the settings page's
# default), key frame every second, through the engine (bench_engine) and through the ffmpeg
# command line doing the same work (testsrc, drawbox + drawtext of the same text, libx264
# ultrafast/zerolatency/baseline at the same bit rate and GOP, one encoder thread, AAC 20 kbit/s
# 8 kHz stereo from PulseAudio, MP4). Once more at 1920x1080 on two cores (taskset -c 0,1), and once
# at 1280x720 recording and pushing (640x480 FLV over RTMP to node-media-server) at the same time.
# Prints per run: CPU seconds per second of video, frames captured (ours: of those the camera
# offered while recording) and written, the audio/video end-time difference, peak memory, and the
# ratio ours/ffmpeg.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-${QUORVEX_BUILD_DIR:-$TOP/build}}
SECS=${BENCH_SECONDS:-60}

# PulseAudio (the microphone) and node-media-server (the push) on loopback.
if [ -z "${QUORVEX_PULSE:-}" ] || [ -z "${QUORVEX_NMS_RTMP_PORT:-}" ]; then
  exec "$TOP/scripts/with-peers.sh" pulse,nms -- "$0" "$@"
fi

cmake --build "$BUILD" --target bench_engine >/dev/null
BIN=$(find "$BUILD" -name bench_engine -type f -perm -u+x | head -n 1)
[ -x "$BIN" ] || { echo "bench_engine not built in $BUILD" >&2; exit 1; }
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "needs ffmpeg and ffprobe" >&2; exit 1; }

WORK=$(mktemp -d /tmp/engine-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
PUSH="rtmp://127.0.0.1:$QUORVEX_NMS_RTMP_PORT/live"
NPROC=$(nproc)

bitrate() { /usr/bin/python3 -c "print(int(0.03 * ($1 * $2 * 24)))"; }

# Runs a command under /usr/bin/time: user s, system s, peak RSS KiB, wall s.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%U %S %M %e" -o "$WORK/$name.time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || {
    echo "run $name failed:" >&2; tail -n 20 "$WORK/$name.err" >&2; return 1; }
}

ours() { # name W H [push]
  local name=$1 w=$2 h=$3 push=${4:-}
  measure "$name" ${PIN:-} "$BIN" "${w}x${h}" "$SECS" "$WORK/$name.mp4" ${push:+"$PUSH/$name"}
}

theirs() { # name W H [push]
  local name=$1 w=$2 h=$3 push=${4:-}
  local sh=$((h * 35 / 480)) br; br=$(bitrate "$w" "$h")
  local vf="drawbox=x=0:y=ih-$sh:w=iw:h=$sh:color=white@0.392:t=fill,drawtext=fontfile=$FONT:text='${w}X${h}  %{localtime}':fontcolor=0x3c3c3c:fontsize=$((sh * 6 / 10)):x=w*290/640:y=h-$sh+$((sh / 5))"
  local venc=(-c:v libx264 -preset ultrafast -tune zerolatency -profile:v baseline -g 25 -bf 3 -qmin 10 -qmax 50 -threads 1 -pix_fmt yuv420p)
  local aenc=(-c:a aac -b:a 20k -ar 8000 -ac 2)
  local in=(-re -f lavfi -i "testsrc=size=${w}x${h}:rate=25" -f pulse -sample_rate 8000 -channels 2 -i default)
  if [ -z "$push" ]; then
    measure "$name" ${PIN:-} ffmpeg -hide_banner -nostdin -y -stats -loglevel error "${in[@]}" -t "$SECS" \
      -filter_threads 1 -vf "$vf" "${venc[@]}" -b:v "$br" "${aenc[@]}" "$WORK/$name.mp4"
  else
    measure "$name" ${PIN:-} ffmpeg -hide_banner -nostdin -y -stats -loglevel error "${in[@]}" -t "$SECS" \
      -filter_threads 1 -filter_complex "[0:v]$vf,split=2[r][p];[p]scale=640:480[ps]" \
      -map "[r]" -map 1:a "${venc[@]}" -b:v "$br" "${aenc[@]}" "$WORK/$name.mp4" \
      -map "[ps]" -map 1:a -t "$SECS" "${venc[@]}" -b:v "$(bitrate 640 480)" "${aenc[@]}" -f flv "$PUSH/$name"
  fi
}

report() { # case name-ours name-ffmpeg
  /usr/bin/python3 - "$WORK" "$SECS" "$@" <<'PY'
import json, re, subprocess, sys
work, secs, case, ours, theirs = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def facts(name):
    user, sys_, rss, wall = open(f"{work}/{name}.time").read().split()[-4:]
    cpu = float(user) + float(sys_)
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
        "stream=codec_type,start_time,duration,nb_read_packets", "-of", "json", f"{work}/{name}.mp4"],
        capture_output=True, text=True).stdout)
    ends, written = {}, 0
    for s in probe["streams"]:
        ends[s["codec_type"]] = float(s.get("start_time", 0)) + float(s.get("duration", 0))
        if s["codec_type"] == "video":
            written = int(s["nb_read_packets"])
    out = open(f"{work}/{name}.out").read() + open(f"{work}/{name}.err").read()
    m = re.search(r"RESULT recorded_s=([\d.]+) frames_encoded=(\d+)", out)
    if m:  # ours: frames that reached the encoder, of those the camera offered (25 a second)
        # between start and stop of the recording
        video_s = float(m.group(1))
        captured = f"{m.group(2)} of {int(video_s * 25)}"
    else:  # ffmpeg: frames out of the filter graph, with its own drop/dup counts
        lines = [l for l in out.replace("\r", "\n").split("\n") if "frame=" in l]
        last = lines[-1] if lines else ""
        num = lambda key: (re.search(key + r"=\s*(\d+)", last) or [None, "0"])[1]
        video_s = secs
        captured = f"{num('frame')} (dup {num('dup')}, drop {num('drop')})"
    diff = ends.get("audio", 0) - ends.get("video", 0)
    return dict(cpu=cpu / video_s, captured=captured, written=written, diff=diff, rss=int(rss) / 1024,
                seconds=video_s)
a, b = facts(ours), facts(theirs)
for who, f in (("ours", a), ("ffmpeg", b)):
    print(f"{case:<28} {who:<7} cpu {f['cpu']:.3f} s/s   captured {f['captured']:<22} written {f['written']:<5} "
          f"a-v end {f['diff']:+.3f} s   peak {f['rss']:.0f} MiB")
print(f"{case:<28} ratio ours/ffmpeg: cpu {a['cpu'] / b['cpu']:.2f}, peak memory {a['rss'] / b['rss']:.2f}\n")
PY
}

echo "engine benchmark: ${SECS} s per recording, $NPROC cores, $(ffmpeg -version | head -n 1)"
echo
for size in 1280x720 1920x1080; do
  w=${size%x*}; h=${size#*x}
  ours "ours-$size" "$w" "$h"
  theirs "ffmpeg-$size" "$w" "$h"
  report "record $size" "ours-$size" "ffmpeg-$size"
done

PIN="taskset -c 0,1"
ours "ours-2cores" 1920 1080
theirs "ffmpeg-2cores" 1920 1080
report "record 1920x1080, 2 cores" "ours-2cores" "ffmpeg-2cores"
PIN=""

ours "ours-push" 1280 720 push
theirs "ffmpeg-push" 1280 720 push
report "record 1280x720 + push" "ours-push" "ffmpeg-push"
grep -h "RESULT" "$WORK/ours-push.out" | sed 's/^/  ours push: /'
