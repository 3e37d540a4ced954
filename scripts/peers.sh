# Test peers on loopback: a private PulseAudio, mosquitto, nginx with RTMP and node-media-server.
# Sourced by with-peers.sh (bash). Every peer runs in its own process group inside a private run
# directory, on ports picked at random below the ephemeral range and proven to be its own.
#
#   peers_init                 make the run directory ($PEERS_RUN) and XDG_RUNTIME_DIR
#   peers_start_pulse          export PULSE_SERVER, QUORVEX_PULSE=1
#   peers_start_mqtt           export QUORVEX_MQTT_PORT, QUORVEX_MQTT_USER, QUORVEX_MQTT_PASSWORD
#   peers_start_nginx          export QUORVEX_RTMP_PORT (application "live")
#   peers_start_nms            export QUORVEX_NMS_RTMP_PORT, QUORVEX_NMS_HTTP_PORT
#   peers_stop_all             SIGTERM each, bounded wait, then SIGKILL; reaps them
#   peers_cleanup              peers_stop_all + remove the run directory
# The start functions return non-zero after printing what went wrong and the peer's log.

PEERS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PEERS_RUN=""
PEER_PIDS=()
PEERS_READY_SECONDS=${PEERS_READY_SECONDS:-15}

peers_log() { echo "with-peers: $*" >&2; }

# Alive and not a zombie (a peer that died stays a zombie until this shell reaps it).
peers_alive() {
  local st
  st=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$st" ] && [ "$st" != Z ] && [ "$st" != X ]
}

peers_init() {
  PEERS_RUN=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-peers.XXXXXX") || { peers_log "cannot make a temp dir"; return 1; }
  chmod 700 "$PEERS_RUN"
  mkdir -m 700 "$PEERS_RUN/xdg"
  export XDG_RUNTIME_DIR="$PEERS_RUN/xdg"
  export QUORVEX_PEERS_DIR="$PEERS_RUN"
}

# A TCP port on 127.0.0.1 that nobody listens on now. Picked at random below the ephemeral range,
# so it never collides with a port the kernel hands out for bind(0) or an outgoing connection.
peers_pick_port() {
  local low high p i
  read -r low high < /proc/sys/net/ipv4/ip_local_port_range
  if (( low > 12000 )); then
    for i in $(seq 50); do
      p=$(( 10000 + (RANDOM * 32768 + RANDOM) % (low - 10000) ))
      if [ -z "$(ss -Hltn "sport = :$p" 2>/dev/null)" ]; then echo "$p"; return 0; fi
    done
  fi
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# True once process PID (or a process of its group) listens on 127.0.0.1:PORT.
peers_owns_port() {
  local pid=$1 port=$2 line
  line=$(ss -Hltnp "sport = :$port" 2>/dev/null) || return 1
  [[ "$line" == *"pid=$pid,"* ]] && return 0
  # nginx: the listening socket may show only under its workers; accept members of its group
  local p
  for p in $(grep -o 'pid=[0-9]*' <<<"$line" | cut -d= -f2); do
    [ "$(ps -o pgid= -p "$p" 2>/dev/null | tr -d ' ')" = "$pid" ] && return 0
  done
  return 1
}

# peers_wait_ready NAME PID LOG PORT...: every PORT owned by PID, bounded; PID must stay alive.
peers_wait_ready() {
  local name=$1 pid=$2 log=$3; shift 3
  local end=$((SECONDS + PEERS_READY_SECONDS)) port ok
  while :; do
    peers_alive "$pid" || return 1
    ok=1
    for port in "$@"; do peers_owns_port "$pid" "$port" || { ok=0; break; }; done
    (( ok )) && return 0
    (( SECONDS < end )) || { peers_log "$name not ready within ${PEERS_READY_SECONDS}s"; return 1; }
    sleep 0.05
  done
}

# peers_launch LOG CMD...: starts CMD in a new session / process group; PID in PEER_PID.
peers_launch() {
  local log=$1; shift
  setsid "$@" >>"$log" 2>&1 </dev/null &
  PEER_PID=$!
  PEER_PIDS+=("$PEER_PID")
}

# Stops one peer (its whole process group) and forgets it, so that its id, once reaped and free
# for reuse, is never signalled again.
peers_stop_one() {
  local pid=$1 i p rest=()
  if peers_alive "$pid"; then
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 50); do peers_alive "$pid" || break; sleep 0.1; done
  fi
  kill -KILL -- "-$pid" 2>/dev/null || true
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${PEER_PIDS[@]}"; do [ "$p" = "$pid" ] || rest+=("$p"); done
  PEER_PIDS=("${rest[@]}")
}

# A failed start: say so, show the log, stop what was started.
peers_failed() {
  local name=$1 log=$2
  peers_log "$name did not start; its log ($log):"
  [ -f "$log" ] && sed 's/^/  | /' "$log" >&2
  [ -n "${PEER_PID:-}" ] && peers_stop_one "$PEER_PID"
  return 1
}

peers_stop_all() {
  local pid
  # Ask all of them first so they shut down in parallel, then wait for each (bounded).
  for pid in "${PEER_PIDS[@]}"; do
    peers_alive "$pid" && { kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; }
  done
  while [ ${#PEER_PIDS[@]} -gt 0 ]; do peers_stop_one "${PEER_PIDS[0]}"; done
}

peers_cleanup() {
  peers_stop_all
  if [ -n "$PEERS_RUN" ] && [ -d "$PEERS_RUN" ]; then
    if [ "${QUORVEX_KEEP_PEERS_DIR:-0}" = 1 ]; then peers_log "kept $PEERS_RUN"; else rm -rf "$PEERS_RUN"; fi
  fi
}

peers_start_pulse() {
  local d="$PEERS_RUN/pa" end
  mkdir -p "$d/home"
  cat > "$d/pa.pa" <<PA
.fail
load-module module-native-protocol-unix socket=$d/native auth-anonymous=1
load-module module-null-sink sink_name=nullsink rate=48000 channels=2
load-module module-sine sink=nullsink frequency=440
set-default-sink nullsink
set-default-source nullsink.monitor
PA
  HOME="$d/home" XDG_RUNTIME_DIR="$d" peers_launch "$d/pa.out" pulseaudio -n -F "$d/pa.pa" \
    --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$d/pa.log"
  end=$((SECONDS + PEERS_READY_SECONDS))
  until PULSE_SERVER="unix:$d/native" pactl info 2>/dev/null | grep -q "Default Source: nullsink.monitor"; do
    if ! peers_alive "$PEER_PID" || (( SECONDS >= end )); then
      cat "$d/pa.out" >> "$d/pa.log" 2>/dev/null
      peers_failed pulseaudio "$d/pa.log"; return 1
    fi
    sleep 0.05
  done
  export PULSE_SERVER="unix:$d/native" QUORVEX_PULSE=1
}

peers_start_mqtt() {
  local d="$PEERS_RUN/mqtt" port try
  mkdir -p "$d"
  local user=examuser pass
  pass=$(head -c 48 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | cut -c1-20)
  # Plain "user:password" hashed in place: the password never appears on a command line.
  printf '%s:%s\n' "$user" "$pass" > "$d/passwd"
  mosquitto_passwd -U "$d/passwd" >/dev/null 2>&1 || { peers_log "mosquitto_passwd failed"; return 1; }
  for try in 1 2 3; do
    port=$(peers_pick_port)
    # No inline comments in mosquitto.conf: they would become part of the value.
    {
      [ "$(id -u)" = 0 ] && echo "user root"
      echo "listener $port 127.0.0.1"
      echo "allow_anonymous false"
      echo "password_file $d/passwd"
      echo "persistence false"
      echo "log_dest file $d/mosquitto.log"
      echo "log_type all"
    } > "$d/mosquitto.conf"
    : > "$d/mosquitto.log"
    peers_launch "$d/mosquitto.out" mosquitto -c "$d/mosquitto.conf"
    if peers_wait_ready mosquitto "$PEER_PID" "$d/mosquitto.log" "$port"; then
      export QUORVEX_MQTT_PORT=$port QUORVEX_MQTT_USER=$user QUORVEX_MQTT_PASSWORD=$pass
      return 0
    fi
    cat "$d/mosquitto.out" >> "$d/mosquitto.log" 2>/dev/null
    (( try < 3 )) && { peers_stop_one "$PEER_PID"; continue; }
    peers_failed mosquitto "$d/mosquitto.log"; return 1
  done
}

peers_start_nginx() {
  local d="$PEERS_RUN/nginx" port try
  mkdir -p "$d"
  for try in 1 2 3; do
    port=$(peers_pick_port)
    cat > "$d/nginx.conf" <<N
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/error.log info;
events { worker_connections 256; }
rtmp {
    server {
        listen 127.0.0.1:$port;
        chunk_size 4096;
        application live { live on; record off; }
    }
}
N
    peers_launch "$d/nginx.out" nginx -p "$d" -c "$d/nginx.conf" -e "$d/error.log"
    if peers_wait_ready nginx "$PEER_PID" "$d/error.log" "$port"; then
      export QUORVEX_RTMP_PORT=$port
      return 0
    fi
    cat "$d/nginx.out" >> "$d/error.log" 2>/dev/null
    (( try < 3 )) && { peers_stop_one "$PEER_PID"; continue; }
    peers_failed nginx "$d/error.log"; return 1
  done
}

peers_start_nms() {
  local d="$PEERS_RUN/nms" rtmp http try
  local nms="$PEERS_HERE/peers/nms"
  mkdir -p "$d"
  if [ ! -d "$nms/node_modules/node-media-server" ]; then
    peers_log "node-media-server is not installed in $nms (run scripts/install-deps.sh --test)"
    return 1
  fi
  for try in 1 2 3; do
    rtmp=$(peers_pick_port); http=$(peers_pick_port)
    [ "$rtmp" = "$http" ] && http=$(peers_pick_port)
    peers_launch "$d/nms.log" node "$nms/nms-launch.js" "$rtmp" "$http" "$d"
    if peers_wait_ready node-media-server "$PEER_PID" "$d/nms.log" "$rtmp" "$http"; then
      export QUORVEX_NMS_RTMP_PORT=$rtmp QUORVEX_NMS_HTTP_PORT=$http
      return 0
    fi
    (( try < 3 )) && { peers_stop_one "$PEER_PID"; continue; }
    peers_failed node-media-server "$d/nms.log"; return 1
  done
}
