#!/bin/bash
# Engine benchmark (by hand, not a test; about ten minutes).
#
#   bench/engine/run-bench.sh [<build dir>]        (default: $QUORVEX_BUILD_DIR or ./build)
#   BENCH_SECONDS=20 bench/engine/run-bench.sh      (shorter recordings)
#   BENCH_BIN=/path/to/bench_engine bench/engine/run-bench.sh   (another build of the engine)
#
# Records BENCH_SECONDS (60) seconds from the test camera and the default microphone with the
# caption strip, at 1280x720 and 1920x1080, quality 0.03 (the settings page's default), key frame
# every second, through the engine (bench_engine) and through the ffmpeg command line doing the
# same work. Both read the same source: GStreamer's videotestsrc (live, 25 fps) converted to BGR by
# videoconvert; the engine through OpenCV's appsink, ffmpeg as raw BGR from gst-launch through a
# pipe. The ffmpeg side draws the same strip and text, encodes with libx264
# ultrafast/zerolatency/baseline at the same bit rate and GOP with one encoder thread and one
# filter thread, AAC 20 kbit/s 8 kHz stereo from PulseAudio, MP4, every frame written as captured
# (no frame rate conversion). Once more at 1920x1080 on two cores (taskset -c 0,1), and once at
# 1280x720 recording and pushing (640x480 FLV over RTMP to node-media-server) at the same time.
#
# Per run: CPU seconds per second of video (the MP4's own video duration), frames offered (ours:
# grabbed by the camera while recording; ffmpeg: read from the pipe), captured (that reached the
# encoder) and written (video packets in the MP4), the audio/video end-time difference, and peak
# memory. The ffmpeg side's CPU and memory are ffmpeg's plus gst-launch's (the engine has its
# GStreamer source inside); the pipe costs the engine does not pay are measured on their own (the
# same source into a pipe and a reader that discards, less the source into fakesink) and taken off
# for the ratio; the table shows them.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-${QUORVEX_BUILD_DIR:-$TOP/build}}
SECS=${BENCH_SECONDS:-60}

# PulseAudio (the microphone) and node-media-server (the push) on loopback.
if [ -z "${QUORVEX_PULSE:-}" ] || [ -z "${QUORVEX_NMS_RTMP_PORT:-}" ]; then
  exec "$TOP/scripts/with-peers.sh" pulse,nms -- "$0" "$@"
fi

# BENCH_BIN: a bench_engine built elsewhere (for example from the code before a change).
BIN=${BENCH_BIN:-}
if [ -z "$BIN" ]; then
  cmake --build "$BUILD" --target bench_engine >/dev/null
  BIN=$(find "$BUILD" -name bench_engine -type f -perm -u+x | head -n 1)
fi
[ -x "$BIN" ] || { echo "bench_engine not built in $BUILD" >&2; exit 1; }
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "needs ffmpeg and ffprobe" >&2; exit 1; }

WORK=$(mktemp -d /tmp/engine-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
FONT=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
PUSH="rtmp://127.0.0.1:$QUORVEX_NMS_RTMP_PORT/live"
NPROC=$(nproc)

bitrate() { /usr/bin/python3 -c "print(int(0.03 * ($1 * $2 * 24)))"; }

# The camera of both sides: the engine's QUORVEX_CAMERA (bench_engine) ends in OpenCV's appsink,
# which asks videoconvert for BGR; here the same elements end in a pipe.
source_pipeline() { # W H sink...
  local w=$1 h=$2; shift 2
  echo "videotestsrc is-live=true ! video/x-raw,width=$w,height=$h,framerate=25/1 ! videoconvert ! video/x-raw,format=BGR ! $*"
}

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

# What the pipe costs: the source into fakesink, and into a pipe read by cat, for PIPE_SECS.
pipe_cost() { # name W H
  local name=$1 w=$2 h=$3
  # shellcheck disable=SC2046
  /usr/bin/time -f "%U %S %M %e" -o "$WORK/$name-fake.time" ${PIN:-} timeout -s INT "$PIPE_SECS" \
    gst-launch-1.0 -q $(source_pipeline "$w" "$h" fakesink) >/dev/null 2>&1 || true
  # shellcheck disable=SC2046
  { /usr/bin/time -f "%U %S %M %e" -o "$WORK/$name-pipe.time" ${PIN:-} timeout -s INT "$PIPE_SECS" \
      gst-launch-1.0 -q $(source_pipeline "$w" "$h" fdsink fd=1) 2>/dev/null || true; } |
    /usr/bin/time -f "%U %S %M %e" -o "$WORK/$name-cat.time" ${PIN:-} cat >/dev/null
}

theirs() { # name W H [push]
  local name=$1 w=$2 h=$3 push=${4:-}
  local sh=$((h * 35 / 480)) br; br=$(bitrate "$w" "$h")
  local vf="drawbox=x=0:y=ih-$sh:w=iw:h=$sh:color=white@0.392:t=fill,drawtext=fontfile=$FONT:text='${w}X${h}  %{localtime}':fontcolor=0x3c3c3c:fontsize=$((sh * 6 / 10)):x=w*290/640:y=h-$sh+$((sh / 5))"
  local venc=(-c:v libx264 -preset ultrafast -tune zerolatency -profile:v baseline -g 25 -bf 3 -qmin 10 -qmax 50 -threads 1 -pix_fmt yuv420p -fps_mode passthrough)
  local aenc=(-c:a aac -b:a 20k -ar 8000 -ac 2)
  local in=(-f rawvideo -pix_fmt bgr24 -video_size "${w}x${h}" -framerate 25 -i pipe:0
    -f pulse -sample_rate 8000 -channels 2 -i default)
  local ff=(ffmpeg -hide_banner -nostdin -y -stats -loglevel verbose "${in[@]}" -t "$SECS" -filter_threads 1)
  if [ -z "$push" ]; then
    ff+=(-vf "$vf" "${venc[@]}" -b:v "$br" "${aenc[@]}" "$WORK/$name.mp4")
  else
    ff+=(-filter_complex_threads 1 -filter_complex "[0:v]$vf,split=2[r][p];[p]scale=640:480[ps]"
      -map "[r]" -map 1:a "${venc[@]}" -b:v "$br" "${aenc[@]}" "$WORK/$name.mp4"
      -map "[ps]" -map 1:a -t "$SECS" "${venc[@]}" -b:v "$(bitrate 640 480)" "${aenc[@]}" -f flv "$PUSH/$name")
  fi
  # gst-launch ends with a broken pipe when ffmpeg has its seconds.
  # shellcheck disable=SC2046
  { /usr/bin/time -f "%U %S %M %e" -o "$WORK/$name-src.time" ${PIN:-} gst-launch-1.0 -q \
      $(source_pipeline "$w" "$h" fdsink fd=1) 2>/dev/null || true; } |
    measure "$name" ${PIN:-} "${ff[@]}"
}

report() { # case name-ours name-ffmpeg name-pipe
  /usr/bin/python3 - "$WORK" "$PIPE_SECS" "$@" <<'PY'
import json, re, subprocess, sys
work, pipe_secs, case, ours, theirs, pipe = sys.argv[1], float(sys.argv[2]), *sys.argv[3:]
def times(name):
    user, sys_, rss, wall = open(f"{work}/{name}.time").read().split()[-4:]
    return float(user) + float(sys_), int(rss) / 1024
def probe(name):
    p = json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
        "stream=codec_type,start_time,duration,nb_read_packets", "-of", "json", f"{work}/{name}.mp4"],
        capture_output=True, text=True).stdout)
    return {s["codec_type"]: s for s in p["streams"]}
def end(s):
    return float(s.get("start_time", 0)) + float(s.get("duration", 0))
# The pipe's own cost per second: (source into pipe + reader) - source into fakesink.
pipe_src, _ = times(f"{pipe}-pipe"); pipe_cat, _ = times(f"{pipe}-cat"); fake, _ = times(f"{pipe}-fake")
pipe_cost = max(0.0, (pipe_src + pipe_cat - fake) / pipe_secs)
def facts(name, ffmpeg):
    cpu, rss = times(name)
    st = probe(name)
    video_s = float(st["video"]["duration"])
    written = int(st["video"]["nb_read_packets"])
    out = open(f"{work}/{name}.out").read() + open(f"{work}/{name}.err").read()
    extra = ""
    if not ffmpeg:
        m = re.search(r"RESULT .*frames_encoded=(\d+) frames_offered=(\d+) camera_dropped=(\d+)", out)
        captured, offered, dropped = int(m.group(1)), int(m.group(2)), int(m.group(3))
        extra = f"queue drops {dropped}"
        src = 0.0
    else:
        m = re.search(r"Input stream #0:0 \(video\): (\d+) packets read", out)
        offered = int(m.group(1)) if m else -1
        m = re.search(r"Output stream #0:0 \(video\): (\d+) frames encoded", out)
        captured = int(m.group(1)) if m else -1
        src, src_rss = times(f"{name}-src")
        cpu += src
        rss += src_rss
        extra = f"pipe {pipe_cost:.3f} s/s"
    diff = end(st.get("audio", {})) - end(st["video"])
    return dict(cpu=cpu / video_s, offered=offered, captured=captured, written=written, diff=diff, rss=rss,
                seconds=video_s, extra=extra)
a, b = facts(ours, False), facts(theirs, True)
for who, f in (("ours", a), ("ffmpeg", b)):
    print(f"{case:<26} {who:<6} cpu {f['cpu']:.3f} s/s over {f['seconds']:.1f} s  frames offered/captured/written "
          f"{f['offered']}/{f['captured']}/{f['written']}  a-v end {f['diff']:+.3f} s  peak {f['rss']:.0f} MiB  "
          f"{f['extra']}")
print(f"{case:<26} ratio ours/ffmpeg: cpu {a['cpu'] / b['cpu']:.2f} (without the pipe {a['cpu'] / (b['cpu'] - pipe_cost):.2f}), "
      f"peak memory {a['rss'] / b['rss']:.2f}\n")
PY
}

PIPE_SECS=${BENCH_PIPE_SECONDS:-10}
echo "engine benchmark: ${SECS} s per recording, $NPROC cores, $(ffmpeg -version | head -n 1)"
echo
for size in 1280x720 1920x1080; do
  w=${size%x*}; h=${size#*x}
  pipe_cost "pipe-$size" "$w" "$h"
  ours "ours-$size" "$w" "$h"
  theirs "ffmpeg-$size" "$w" "$h"
  report "record $size" "ours-$size" "ffmpeg-$size" "pipe-$size"
done

PIN="taskset -c 0,1"
pipe_cost "pipe-2cores" 1920 1080
ours "ours-2cores" 1920 1080
theirs "ffmpeg-2cores" 1920 1080
report "record 1920x1080, 2 cores" "ours-2cores" "ffmpeg-2cores" "pipe-2cores"
PIN=""

ours "ours-push" 1280 720 push
theirs "ffmpeg-push" 1280 720 push
report "record 1280x720 + push" "ours-push" "ffmpeg-push" "pipe-1280x720"
grep -h "RESULT" "$WORK/ours-push.out" | sed 's/^/  ours push: /'
