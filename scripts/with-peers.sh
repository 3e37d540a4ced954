#!/bin/bash
# Runs a command with test peers on loopback and always stops them afterwards.
#
#   scripts/with-peers.sh <peers> -- <command> [args...]
#     <peers>: comma list of pulse, mqtt, nginx, nms (empty or "none": no peer)
#
# Exports for the command:
#   pulse  PULSE_SERVER, QUORVEX_PULSE=1         (default input: a real-time 440 Hz sine)
#   mqtt   QUORVEX_MQTT_PORT, QUORVEX_MQTT_USER=examuser, QUORVEX_MQTT_PASSWORD (random)
#   nginx  QUORVEX_RTMP_PORT                     (rtmp://127.0.0.1:<port>/live/<name>)
#   nms    QUORVEX_NMS_RTMP_PORT, QUORVEX_NMS_HTTP_PORT
#          (push rtmp://127.0.0.1:<rtmp>/<app>/<name>, pull http://127.0.0.1:<http>/<app>/<name>.flv)
#   always XDG_RUNTIME_DIR (a private 0700 dir), QUORVEX_PEERS_DIR (the private run dir)
# Exit code: the command's (128+N when a signal N ended it); 1 when a peer could not be started,
# 2 for bad usage. Several runs at once are fine: each has its own directory and ports.
# QUORVEX_KEEP_PEERS_DIR=1 keeps the run directory (peer logs) for a look afterwards.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=peers.sh
source "$HERE/peers.sh"

usage() {
  echo "usage: $0 <pulse,mqtt,nginx,nms> -- <command> [args...]" >&2
  exit 2
}

[ $# -ge 3 ] || usage
LIST=$1
shift
[ "$1" = "--" ] || usage
shift

WANT=()
for p in ${LIST//,/ }; do
  case "$p" in
    pulse|mqtt|nginx|nms) WANT+=("$p") ;;
    none) ;;
    *) echo "with-peers: unknown peer \"$p\"" >&2; usage ;;
  esac
done

CMD_PID=""

# The command runs as the leader of its own process group: stopping it stops what it started.
stop_command() {
  local sig=$1 i
  [ -n "$CMD_PID" ] || return 0
  kill "-$sig" -- "-$CMD_PID" 2>/dev/null || kill "-$sig" "$CMD_PID" 2>/dev/null || true
  for i in $(seq 100); do peers_alive "$CMD_PID" || break; sleep 0.1; done
  kill -KILL -- "-$CMD_PID" 2>/dev/null || true
  kill -KILL "$CMD_PID" 2>/dev/null || true
  wait "$CMD_PID" 2>/dev/null || true
  CMD_PID=""
}

on_exit() {
  stop_command TERM
  peers_cleanup
}

on_signal() {
  local sig=$1 num=$2
  trap - INT TERM HUP
  peers_log "got SIG$sig, stopping"
  stop_command "$sig"
  exit $((128 + num))
}

trap on_exit EXIT
trap 'on_signal INT 2' INT
trap 'on_signal TERM 15' TERM
trap 'on_signal HUP 1' HUP

peers_init || exit 1
for p in "${WANT[@]}"; do
  "peers_start_$p" || exit 1
done
[ ${#WANT[@]} -gt 0 ] && peers_log "ready: ${WANT[*]}" \
  "${QUORVEX_MQTT_PORT:+mqtt=$QUORVEX_MQTT_PORT}" "${QUORVEX_RTMP_PORT:+rtmp=$QUORVEX_RTMP_PORT}" \
  "${QUORVEX_NMS_RTMP_PORT:+nms-rtmp=$QUORVEX_NMS_RTMP_PORT}" "${QUORVEX_NMS_HTTP_PORT:+nms-http=$QUORVEX_NMS_HTTP_PORT}"

# In the background (so the traps can run while it does), in its own process group, with
# SIGINT/SIGQUIT back at their defaults: a non-interactive shell starts background commands with
# them ignored.
setsid env --default-signal=INT,QUIT "$@" &
CMD_PID=$!
wait "$CMD_PID"
rc=$?
# Whatever it left running in its group goes too (the group id is still held by those members).
kill -KILL -- "-$CMD_PID" 2>/dev/null || true
CMD_PID=""
exit "$rc"
