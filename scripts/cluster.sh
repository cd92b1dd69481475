#!/usr/bin/env bash
# Several instances of the server on this machine, behind nginx, with chat
# relayed through Redis and one MariaDB:
#
#   scripts/cluster.sh start N   builds the release server, starts MariaDB as
#                                scripts/run.sh does (unless DB_HOST is given),
#                                Redis, N instances on 127.0.0.1 and nginx on
#                                port 8080 (deploy/nginx.conf), then returns
#   scripts/cluster.sh restart   restarts the instances one at a time, each
#                                drained first and ready again before the next
#   scripts/cluster.sh stop      stops what start started, by pid
#
# Settings (environment):
#   CLUSTER_DIR         state, logs and pid files (var/cluster)
#   CLUSTER_PORT        nginx's port (8080)
#   CLUSTER_FIRST_PORT  the first instance's port; the others follow (8081)
#   CLUSTER_REDIS_PORT  Redis's port (6380)
#   CLUSTER_METRICS_FIRST_PORT  when set, each instance serves its metrics
#                       on 127.0.0.1 from this port on (as CLUSTER_FIRST_PORT)
#   EVENTS_API_BIN      a server binary to run instead of building one
#   UPLOADS_DIR         the uploads directory every instance shares (uploads)
#   and every setting of the server itself (DB_*, JWT_SECRET, DRAIN_SECONDS,
#   ...), which start passes on to each instance.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/local-db.sh
source scripts/local-db.sh
# shellcheck source=scripts/app-database.sh
source scripts/app-database.sh

dir=$(realpath -m "${CLUSTER_DIR:-var/cluster}")
readonly dir
readonly state="$dir/cluster.env"
readonly START_TIMEOUT=60
# nginx leaves an instance out for this long after a connection to it fails
# (its passive health check), even when the instance is back sooner.
readonly FAIL_TIMEOUT=2

fail() {
  echo "cluster: $*" >&2
  exit 1
}

# ---------------------------------------------------------------- processes

# True when PID is a live process whose name is NAME (so a stale pid file
# never leads to another program).
is_ours() {
  local pid=$1 name=$2
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] || return 1
  local_db_alive "$pid"
}

# stop_process NAME PIDFILE SECONDS: TERM, then KILL after SECONDS.
stop_process() {
  local name=$1 pidfile=$2 seconds=$3 pid waited=0
  pid=$(cat "$pidfile" 2>/dev/null) || return 0
  if is_ours "$pid" "$name"; then
    kill -TERM "$pid" 2>/dev/null || true
    while is_ours "$pid" "$name"; do
      if [ $waited -ge $((seconds * 10)) ]; then
        echo "cluster: $name (pid $pid) did not stop within ${seconds}s; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
      sleep 0.1
      waited=$((waited + 1))
    done
  fi
  rm -f "$pidfile"
}

# The status code of GET PATH on 127.0.0.1:PORT, or 000 when nothing answers.
http_status() {
  local port=$1 path=$2 line
  line=$(
    exec 2>/dev/null
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 0
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&3
    IFS= read -r -t 5 line <&3 && printf '%s' "$line"
  ) || true
  if [[ $line =~ ^HTTP/1\.[01]\ ([0-9]{3}) ]]; then
    echo "${BASH_REMATCH[1]}"
  else
    echo 000
  fi
}

# wait_ready NAME PID PORT LOG: until GET /readyz answers 200, while PID lives.
wait_ready() {
  local name=$1 pid=$2 port=$3 log=$4 waited=0
  until [ "$(http_status "$port" /readyz)" = 200 ]; do
    # By pid alone: right after its start a process may still carry the
    # name of the program that starts it.
    if ! local_db_alive "$pid"; then
      tail -n 20 "$log" >&2 2>/dev/null || true
      fail "$name on port $port exited while starting; its log: $log"
    fi
    [ $waited -lt $((START_TIMEOUT * 10)) ] || fail "$name on port $port was not ready within ${START_TIMEOUT}s"
    sleep 0.1
    waited=$((waited + 1))
  done
}

# ---------------------------------------------------------------- the parts

server_binary() {
  if [ -n "${EVENTS_API_BIN:-}" ]; then
    [ -x "$EVENTS_API_BIN" ] || fail "EVENTS_API_BIN=$EVENTS_API_BIN is not an executable"
    realpath "$EVENTS_API_BIN"
    return 0
  fi
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build build-release -j2 --target events-api >&2
  echo "$root/build-release/events-api"
}

start_redis() {
  local port=$1 password
  mkdir -p "$dir/redis"
  password=$(kept_secret "$dir/redis-password")
  # The password is in a file only the owner reads, never on a command line.
  (
    umask 077
    cat >"$dir/redis/redis.conf" <<EOF
port $port
bind 127.0.0.1
protected-mode yes
requirepass $password
save ""
appendonly no
dir $dir/redis
logfile $dir/redis/redis.log
daemonize no
EOF
  )
  redis-server "$dir/redis/redis.conf" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/redis.pid"
  local pid=$! waited=0
  until REDISCLI_AUTH=$password redis-cli -p "$port" ping 2>/dev/null | grep -qx PONG; do
    local_db_alive "$pid" || fail "Redis exited while starting; see $dir/redis/redis.log"
    [ $waited -lt $((START_TIMEOUT * 10)) ] || fail "Redis did not answer within ${START_TIMEOUT}s"
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "Started Redis on 127.0.0.1:$port (pid $pid)"
  REDIS_URL="redis://:$password@127.0.0.1:$port/0"
}

# start_instance I: instance I (1-based) on its port, with the settings kept
# in the state file.
start_instance() {
  local i=$1 port pid
  port=$((CLUSTER_FIRST_PORT + i - 1))
  (
    set -a
    # shellcheck source=/dev/null
    source "$state"
    set +a
    unset METRICS_PORT
    metrics=()
    if [ -n "${CLUSTER_METRICS_FIRST_PORT:-}" ]; then
      metrics=("METRICS_PORT=$((CLUSTER_METRICS_FIRST_PORT + i - 1))")
    fi
    exec env PORT="$port" LISTEN_ADDRESS=127.0.0.1 "${metrics[@]}" "$SERVER_BIN"
  ) </dev/null >>"$dir/instance-$i.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/instance-$i.pid"
  wait_ready events-api "$pid" "$port" "$dir/instance-$i.log"
  echo "Started instance $i on 127.0.0.1:$port (pid $pid)"
}

stop_instance() {
  # The drain takes at most DRAIN_SECONDS; a little more is allowed for the exit.
  stop_process events-api "$dir/instance-$1.pid" $((${DRAIN_SECONDS:-10} + 5))
}

# deploy/nginx.conf with this cluster's port and instances.
write_nginx_conf() {
  local count=$1 i servers=""
  for i in $(seq "$count"); do
    servers+="    server 127.0.0.1:$((CLUSTER_FIRST_PORT + i - 1)) max_fails=1 fail_timeout=${FAIL_TIMEOUT}s;\n"
  done
  mkdir -p "$dir/nginx"
  awk -v port="$CLUSTER_PORT" -v servers="$servers" '
    /# instances: begin/ { print; printf "%s", servers; skipping = 1; next }
    /# instances: end/ { skipping = 0 }
    skipping { next }
    /^    listen 8080;$/ { print "    listen 127.0.0.1:" port ";"; next }
    { print }
  ' deploy/nginx.conf >"$dir/nginx/nginx.conf"
}

start_nginx() {
  local count=$1 globals="daemon off;"
  write_nginx_conf "$count"
  # Run as root, nginx would hand its workers to an account that cannot
  # reach this directory; they stay with the account that started it.
  if [ "$(id -u)" -eq 0 ]; then globals+=" user root;"; fi
  nginx -t -q -p "$dir/nginx/" -c nginx.conf -e error.log -g "$globals" || fail "nginx refused $dir/nginx/nginx.conf"
  nginx -p "$dir/nginx/" -c nginx.conf -e error.log -g "$globals" </dev/null >>"$dir/nginx/error.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/nginx.pid"
  wait_ready nginx "$pid" "$CLUSTER_PORT" "$dir/nginx/error.log"
  echo "Started nginx on 127.0.0.1:$CLUSTER_PORT (pid $pid) in front of $count instances"
}

# ---------------------------------------------------------------- commands

# Everything an instance needs, kept (owner only) for restart.
write_state() {
  local count=$1
  (
    umask 077
    {
      echo "# written by scripts/cluster.sh start"
      printf 'COUNT=%q\nCLUSTER_PORT=%q\nCLUSTER_FIRST_PORT=%q\nCLUSTER_METRICS_FIRST_PORT=%q\n' \
        "$count" "$CLUSTER_PORT" "$CLUSTER_FIRST_PORT" "${CLUSTER_METRICS_FIRST_PORT:-}"
      printf 'SERVER_BIN=%q\nDB_STARTED=%q\n' "$SERVER_BIN" "$DB_STARTED"
      local name
      while IFS= read -r name; do
        printf '%s=%q\n' "$name" "${!name}"
      done < <(compgen -e | grep -E '^(DB_[A-Z_]+|JWT_SECRET|REDIS_URL|UPLOADS_DIR|DRAIN_SECONDS|SWAGGER_UI_DIR|TZ|METRICS_ADDRESS|HTTP_[A-Z_]+|BODY_MEMORY_LIMIT|UPLOAD_DISK_LIMIT|HANDLER_THREADS|WRITE_HANDLER_THREADS|REDIS_[A-Z_]+)$' | grep -v '^REDIS_URL$')
      printf 'REDIS_URL=%q\n' "$REDIS_URL"
    } >"$state"
  )
}

start() {
  local count=${1:-}
  [[ $count =~ ^[1-9][0-9]?$ ]] || fail "usage: scripts/cluster.sh start N (N from 1 to 99)"
  [ ! -e "$state" ] || fail "a cluster is already started from $dir; stop it first (scripts/cluster.sh stop)"
  CLUSTER_PORT=${CLUSTER_PORT:-8080}
  CLUSTER_FIRST_PORT=${CLUSTER_FIRST_PORT:-8081}
  local redis_port=${CLUSTER_REDIS_PORT:-6380} port i
  for port in "$CLUSTER_PORT" "$redis_port" $(seq "$CLUSTER_FIRST_PORT" $((CLUSTER_FIRST_PORT + count - 1))); do
    ! port_in_use "$port" || fail "port $port is in use"
  done

  bash scripts/deps.sh cluster
  SERVER_BIN=$(server_binary)
  mkdir -p "$dir" && chmod 700 "$dir"
  # From here on, whatever has started is stopped again if a step fails.
  trap 'echo "cluster: start failed; stopping what it started" >&2; stop' ERR EXIT

  DB_STARTED=""
  if [ -z "${DB_HOST:-}" ]; then
    use_local_database
    [ -z "$LOCAL_DB_STARTED_PID" ] || DB_STARTED=1
  fi
  if [ -z "${JWT_SECRET:-}" ]; then
    mkdir -p var && chmod 700 var
    JWT_SECRET=$(kept_secret var/jwt-secret)
    export JWT_SECRET
  fi
  export UPLOADS_DIR=${UPLOADS_DIR:-$root/uploads}
  mkdir -p "$UPLOADS_DIR"

  start_redis "$redis_port"
  write_state "$count"
  for i in $(seq "$count"); do start_instance "$i"; done
  start_nginx "$count"
  trap - ERR EXIT
  echo "The cluster serves on http://127.0.0.1:$CLUSTER_PORT; logs in $dir; stop it with scripts/cluster.sh stop"
}

load_state() {
  [ -e "$state" ] || fail "no cluster is started from $dir"
  # shellcheck source=/dev/null
  source "$state"
}

restart() {
  load_state
  local i
  for i in $(seq "$COUNT"); do
    stop_instance "$i"
    start_instance "$i"
    # nginx counted the connections this instance refused while it was
    # down, and takes it back only once FAIL_TIMEOUT has passed since the
    # last of them. Stopping the next instance before then could leave nginx
    # with no instance it would try, and every request would get 502.
    if [ "$i" -lt "$COUNT" ]; then sleep $((FAIL_TIMEOUT + 1)); fi
  done
}

stop() {
  trap - ERR EXIT
  if [ -e "$state" ]; then
    # shellcheck source=/dev/null
    source "$state"
  fi
  stop_process nginx "$dir/nginx.pid" 10
  local pidfile
  for pidfile in "$dir"/instance-*.pid; do
    [ -e "$pidfile" ] || continue
    stop_process events-api "$pidfile" $((${DRAIN_SECONDS:-10} + 5))
  done
  stop_process redis-server "$dir/redis.pid" 10
  if [ -n "${DB_STARTED:-}" ]; then
    local_db_stop "$root/var/mariadb" || true
  fi
  rm -f "$state"
  echo "Stopped the cluster of $dir"
}

case "${1:-}" in
  start) start "${2:-}" ;;
  restart) restart ;;
  stop) stop ;;
  *)
    echo "usage: scripts/cluster.sh start N | restart | stop" >&2
    exit 2
    ;;
esac
