#!/usr/bin/env bash
# Measures several instances behind nginx (scripts/cluster.sh) against one
# instance on its own, in one run:
#
#   bench/cluster.sh
#
# - GET /public/events/:id directly from a single instance, then through
#   nginx in front of 1, 2 and 3 instances (with Redis), each with the CPU
#   time the instances and nginx spent per request;
# - live chat: 1,000 receivers through nginx (so spread evenly over the 3
#   instances, chat relayed through Redis), one sender at 100 messages/s,
#   beside the same against the single instance without Redis.
#
# Builds build-release/ (or uses BENCH_BUILD_DIR), starts a throwaway MariaDB,
# the single instance on port 8080 (which must be free) and the clusters on
# free ports, and stops all of it again. The report goes to
# bench/results/cluster.txt. BENCH_SECONDS (default 10) and
# BENCH_WARMUP_SECONDS (default 2) shorten a run for a quick look.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/local-db.sh
source scripts/local-db.sh
# shellcheck source=bench/common-server.sh
source bench/common-server.sh

readonly SECONDS_EACH=${BENCH_SECONDS:-10}
readonly WARMUP_SECONDS=${BENCH_WARMUP_SECONDS:-2}
readonly CONNECTIONS=32
readonly RECEIVERS=1000
readonly PROGRAMS=(events-api chat_fanout)
readonly TICKS=$(getconf CLK_TCK)

cluster_dir=""
cluster_settings=()

# ---------------------------------------------------------------- clusters

start_cluster() {
  local count=$1
  cluster_dir="$work_dir/cluster-$count"
  # nginx, Redis, then the instances, on consecutive free ports below the
  # range the system takes ports for outgoing connections from.
  local ports port tries taken
  for tries in $(seq 100); do
    ports=$((10000 + RANDOM % 20000))
    taken=""
    for port in $(seq "$ports" $((ports + count + 1))); do
      if port_in_use "$port"; then taken=1; fi
    done
    [ -n "$taken" ] || break
  done
  [ -z "$taken" ] || fail "no $((count + 2)) consecutive free ports found"
  cluster_settings=(CLUSTER_DIR="$cluster_dir" CLUSTER_PORT="$ports" CLUSTER_REDIS_PORT=$((ports + 1))
    CLUSTER_FIRST_PORT=$((ports + 2)) EVENTS_API_BIN="$BUILD_DIR/events-api" JWT_SECRET="$JWT_SECRET")
  env "${cluster_settings[@]}" bash scripts/cluster.sh start "$count" >"$work_dir/cluster-$count.log" 2>&1 ||
    { cat "$work_dir/cluster-$count.log" >&2; fail "the cluster of $count did not start"; }
  CLUSTER_PORT=$ports
}

stop_cluster() {
  [ -n "$cluster_dir" ] || return 0
  env "${cluster_settings[@]}" bash scripts/cluster.sh stop >>"$work_dir/cluster.stop.log" 2>&1 || true
  cluster_dir=""
}

# The pids of the processes that serve a cluster: its instances, nginx's
# master and workers.
cluster_pids() {
  local pidfile
  for pidfile in "$cluster_dir"/instance-*.pid "$cluster_dir/nginx.pid"; do cat "$pidfile"; done
  pgrep -P "$(cat "$cluster_dir/nginx.pid")" || true
}

# CPU ticks (user + system) spent so far by the given pids.
cpu_ticks() {
  local pid total=0
  for pid in "$@"; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}

# ---------------------------------------------------------------- measuring

# single_reads KEY PORT PID...: wrk GET /public/events/:id on the port, and
# the CPU per request of the given processes, into $work_dir/KEY.result.
single_reads() {
  local key=$1 port=$2
  shift 2
  local args=(-t2 -c"$CONNECTIONS" -s "$root/bench/lua/event_by_id.lua" "http://127.0.0.1:$port/public/events")
  echo "GET /public/events/:id, $key: ${WARMUP_SECONDS}s warm-up, ${SECONDS_EACH}s measured"
  BENCH_EVENT_IDS="$work_dir/event-ids" wrk -d"${WARMUP_SECONDS}s" "${args[@]}" >/dev/null
  local before after
  before=$(cpu_ticks "$@")
  BENCH_EVENT_IDS="$work_dir/event-ids" wrk -d"${SECONDS_EACH}s" --latency "${args[@]}" >"$work_dir/$key.result"
  after=$(cpu_ticks "$@")
  grep -q '^wrk_result ' "$work_dir/$key.result" || fail "wrk printed no result for $key"
  local requests
  requests=$(field wrk_result requests "$work_dir/$key.result")
  awk -v t=$((after - before)) -v hz="$TICKS" -v n="$requests" \
    'BEGIN { printf "cpu_us_per_request=%.1f\n", (n > 0) ? t / hz * 1e6 / n : 0 }' >>"$work_dir/$key.result"
}

# chat KEY PORT PID: 1,000 receivers at 100 messages/s into $work_dir/KEY.result.
chat() {
  local key=$1 port=$2 pid=$3
  echo "Chat, $key: $RECEIVERS receivers, one sender at 100 messages/s, ${SECONDS_EACH}s"
  JWT_SECRET=$JWT_SECRET "$BUILD_DIR/chat_fanout" --port "$port" --server-pid "$pid" \
    --rate 100 --seconds "$SECONDS_EACH" --receivers "$RECEIVERS" >"$work_dir/$key.result"
}

# ---------------------------------------------------------------- the report

read_row() {
  local label=$1 key=$2 file="$work_dir/$2.result"
  printf '  %-34s %10s %9s %9s %12s %s\n' "$label" "$(field wrk_result rate "$file")" \
    "$(field wrk_result p50_ms "$file")" "$(field wrk_result p99_ms "$file")" \
    "$(sed -n 's/^cpu_us_per_request=//p' "$file")" \
    "$(awk '$1 == "wrk_result" { for (i = 2; i <= NF; i++) if ($i ~ /^(non2xx|socket_errors)=[1-9]/) printf "%s ", $i }' "$file")"
}

chat_row() {
  local label=$1 file="$work_dir/$2.result"
  printf '  %-34s %10s %10s %9s %9s\n' "$label" "$(field chat_fanout expected "$file")" \
    "$(field chat_fanout delivered "$file")" "$(field chat_fanout p50_ms "$file")" "$(field chat_fanout p99_ms "$file")"
}

report() {
  echo "events-api on several instances, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load before: $LOAD_BEFORE"
  echo
  echo "GET /public/events/:id, $CONNECTIONS connections (CPU: instances and nginx, per request):"
  printf '  %-34s %10s %9s %9s %12s\n' "" "req/s" "p50 ms" "p99 ms" "CPU us/req"
  read_row "one instance, direct" direct
  read_row "nginx + 1 instance" nginx1
  read_row "nginx + 2 instances" nginx2
  read_row "nginx + 3 instances" nginx3
  echo
  echo "live chat, one sender at 100 messages/s, $RECEIVERS receivers:"
  printf '  %-34s %10s %10s %9s %9s\n' "" expected delivered "p50 ms" "p99 ms"
  chat_row "one instance, no Redis" chat_single
  chat_row "3 instances behind nginx, Redis" chat_cluster
}

# ---------------------------------------------------------------- the run

port_in_use "$SERVER_PORT" && fail "port $SERVER_PORT is taken by another process; stop it or wait until it is free"
build

clean_up_all() {
  stop_cluster
  clean_up
}
trap clean_up_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work_dir=$(mktemp -d)
mkdir -p "$RESULTS_DIR"

start_database
start_server
seed_events
export JWT_SECRET
LOAD_BEFORE=$(cut -d ' ' -f 1-3 /proc/loadavg)

single_reads direct "$SERVER_PORT" "$server_pid"
chat chat_single "$SERVER_PORT" "$server_pid"
stop_server
for count in 1 2 3; do
  start_cluster "$count"
  # shellcheck disable=SC2046  # one pid a word
  single_reads "nginx$count" "$CLUSTER_PORT" $(cluster_pids)
  if [ "$count" = 3 ]; then chat chat_cluster "$CLUSTER_PORT" "$(cat "$cluster_dir/instance-1.pid")"; fi
  stop_cluster
done

report | tee "$RESULTS_DIR/cluster.txt"
