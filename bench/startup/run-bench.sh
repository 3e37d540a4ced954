#!/bin/bash
# Start to the sign-in window shown (median of 10 starts) and peak memory at that moment.
#
#   bench/startup/run-bench.sh [<build dir>] [runs]     (default: $QUORVEX_BUILD_DIR or ./build, 10 runs)
#
# Runs bench_startup (the program's entry function with a probe, linked like the program) in a
# program folder of its own under Xvfb (no TCP listener), X11 platform, no run log. The
# configuration names only reserved ".invalid" hosts, so the pre-checks send nothing off the
# machine. Each line: wall time from exec to the first window exposed, CPU time of the process by
# then, VmHWM and the number of shared objects mapped. Environment of the caller is kept, so
# QT_XCB_GL_INTEGRATION=... can be compared by hand.
set -euo pipefail
TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-${QUORVEX_BUILD_DIR:-$TOP/build}}
RUNS=${2:-10}
BIN=$(find "$BUILD" -name bench_startup -type f -perm -u+x | head -n 1)
[ -x "${BIN:-}" ] || { echo "bench_startup not built in $BUILD (cmake --build $BUILD --target bench_startup)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "needs xvfb-run" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$BIN" "$WORK/bench_startup"
{ echo '<?xml version="1.0"?>'; echo '<Packages>'
  for i in $(seq 8); do echo '<Package><Name>com.quorvex.monitor</Name><Version>1.0.51127</Version></Package>'; done
  echo '</Packages>'; } > "$WORK/components.xml"
printf '[General]\nEnableLOG=false\nlanguageMode=0\n' > "$WORK/IvraMonitor.ini"
mkdir -m 0700 "$WORK/runtime"

cat > "$WORK/run.sh" <<'INNER'
#!/bin/bash
# One start per line; the start time is taken right before exec.
cd "$1"
for i in $(seq "$2"); do
  /usr/bin/python3 -c 'import os,sys,time; os.environ["BENCH_T0_NS"]=str(time.clock_gettime_ns(time.CLOCK_MONOTONIC)); os.execv(sys.argv[1], sys.argv[1:])' ./bench_startup 2>&1 >/dev/null | grep '^SHOWN' || echo "run $i: no window" >&2
done
INNER
chmod +x "$WORK/run.sh"
RESULTS=$(XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$WORK/run.sh" "$WORK" "$RUNS")
echo "$RESULTS"
echo "$RESULTS" | /usr/bin/python3 -c '
import re, statistics, sys
rows = [dict(re.findall(r"(\w+)=([\d.]+)", l)) for l in sys.stdin if l.startswith("SHOWN")]
if not rows:
    sys.exit("no run reached the window")
med = lambda k: statistics.median(float(r[k]) for r in rows)
print("median of %d: wall %.1f ms, cpu %.0f ms, peak memory %.1f MiB, %d shared objects"
      % (len(rows), med("wall_ms"), med("cpu_ms"), med("hwm_kib") / 1024, med("libs")))
'
