#!/usr/bin/env bash
# Measures the release server's speed and memory in one run and prints them
# next to the raw rates of the work underneath (the database's own SELECT
# rate and the bcrypt-verify rate), as ratios with their targets.
#
#   bench/run.sh
#
# Builds build-release/, starts a throwaway MariaDB and the server on port
# 8080 (which must be free), seeds 200 published events from 20 owners and
# one account to sign in with, runs the wrk scenarios and the two baseline
# programs, stops both servers and prints the table; the same text goes to
# bench/results/latest.txt, and wrk's own output to bench/results/latest-wrk.txt.
#
# BENCH_SECONDS (default 10), BENCH_WARMUP_SECONDS (default 2) and
# BENCH_ROUND_SECONDS (default 3) shorten a run for a quick look; the figures
# are only comparable at the defaults. BENCH_BUILD_DIR names an existing build
# directory whose programs are used as they are (e.g. build/ of
# scripts/test.sh) instead of building build-release/.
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
readonly RATIO_ROUNDS=5
readonly ROUND_SECONDS=${BENCH_ROUND_SECONDS:-3}
readonly WRK_THREADS=2
readonly PROGRAMS=(events-api raw_select raw_list bcrypt_rate chat_fanout quota_create)

# ---------------------------------------------------------------- measuring

# run_scenario KEY CONNECTIONS LUA_SCRIPT PATH [WRK_OPTION...]
# Warms up, then measures; wrk's report goes to the raw log and the figures
# to $work_dir/KEY.result.
run_scenario() {
  local key=$1 connections=$2 script=$3 path=$4
  shift 4
  local wrk_args=(-t"$WRK_THREADS" -c"$connections" -s "$root/bench/lua/$script" "$@" "$BASE_URL$path")
  echo "Scenario $key: $connections connections, ${WARMUP_SECONDS}s warm-up, ${SECONDS_EACH}s measured"
  wrk -d"${WARMUP_SECONDS}s" "${wrk_args[@]}" >/dev/null
  wrk -d"${SECONDS_EACH}s" --latency "${wrk_args[@]}" >"$work_dir/$key.result"
  { echo "=== $key: wrk -d${SECONDS_EACH}s --latency ${wrk_args[*]}"; cat "$work_dir/$key.result"; } |
    sed "s/Bearer [^ ]*/Bearer <token>/" >>"$RESULTS_DIR/latest-wrk.txt"
  grep -q '^wrk_result ' "$work_dir/$key.result" || fail "wrk printed no result for $key"
  [ "$(field wrk_result non2xx "$work_dir/$key.result")" = 0 ] || INVALID=1
}

# raw_run PROGRAM KEY SECONDS: a raw database baseline (raw_select, raw_list,
# quota_create) into $work_dir/KEY.result. RAW_ARGS holds the program's own
# options and RAW_WORD the first word of its result line, when that is not
# the program's name.
raw_run() {
  local program=$1 key=$2
  # shellcheck disable=SC2086  # RAW_ARGS is a list of words
  "$BUILD_DIR/$program" ${RAW_ARGS:-} --threads 32 --seconds "$3" >"$work_dir/$key.result"
  grep -q "^${RAW_WORD:-$program} " "$work_dir/$key.result" || fail "$program printed no result for $key"
}

# ratio_rounds KEY RAW_PROGRAM LUA_SCRIPT PATH [WRK_OPTION...]
# The machine's speed drifts, sometimes by a third within a minute (other
# guests share its host), so a rate measured now and a baseline measured a
# minute later do not compare. Short rounds alternate instead: raw, API,
# raw, API, ... raw. Each API round is compared with the mean of the raw
# rounds on either side, and the median of the round ratios is the figure.
# The rounds' ratios go to $work_dir/KEY.ratios.
ratio_rounds() {
  local key=$1 raw=$2 script=$3 path=$4
  shift 4
  local wrk_args=(-t"$WRK_THREADS" -c32 -s "$root/bench/lua/$script" "$@" "$BASE_URL$path")
  echo "Ratio rounds for $key: $RATIO_ROUNDS rounds of ${ROUND_SECONDS}s, each between $raw rounds of ${ROUND_SECONDS}s"
  raw_run "$raw" "$key.raw.0" "$ROUND_SECONDS"
  local round api before after
  : >"$work_dir/$key.ratios"
  for round in $(seq "$RATIO_ROUNDS"); do
    wrk -d"${ROUND_SECONDS}s" "${wrk_args[@]}" >"$work_dir/$key.round.$round.result"
    grep -q '^wrk_result ' "$work_dir/$key.round.$round.result" || fail "wrk printed no result for $key round $round"
    [ "$(field wrk_result non2xx "$work_dir/$key.round.$round.result")" = 0 ] || INVALID=1
    raw_run "$raw" "$key.raw.$round" "$ROUND_SECONDS"
    api=$(field wrk_result rate "$work_dir/$key.round.$round.result")
    before=$(field "${RAW_WORD:-$raw}" rate "$work_dir/$key.raw.$((round - 1)).result")
    after=$(field "${RAW_WORD:-$raw}" rate "$work_dir/$key.raw.$round.result")
    ratio "$api" "$(mean "$before" "$after")" >>"$work_dir/$key.ratios"
    echo >>"$work_dir/$key.ratios"
  done
}

# With BENCH_PROFILE set, perf records the server's call stacks while the
# list scenario runs, into bench/results/list.perf.data (perf report -i ...).
# PROFILER_PID names it, so that only it is waited for (the server is a
# background job of this script too).
profile_during() {
  local seconds=$1
  PROFILER_PID=""
  [ -n "${BENCH_PROFILE:-}" ] || return 0
  command -v perf >/dev/null || fail "BENCH_PROFILE needs perf (apt-get install linux-perf)"
  perf record -F 499 -g -p "$server_pid" -o "$RESULTS_DIR/list.perf.data" -- sleep "$seconds" >/dev/null 2>&1 &
  PROFILER_PID=$!
}

run_measurements() {
  : >"$RESULTS_DIR/latest-wrk.txt"
  # First, while the server is fresh: large answers must be fast from the
  # first request on, not only once the heap has grown.
  ratio_rounds list raw_list plain.lua /public/events
  BENCH_EVENT_IDS="$work_dir/event-ids" run_scenario single 32 event_by_id.lua /public/events
  profile_during "$((WARMUP_SECONDS + SECONDS_EACH))"
  run_scenario list 32 plain.lua /public/events
  if [ -n "$PROFILER_PID" ]; then wait "$PROFILER_PID" || true; fi
  BENCH_LOGIN_BODY=$LOGIN_BODY run_scenario login 8 login.lua /auth/login
  echo "Baseline: bcrypt verify, all cores, ${SECONDS_EACH}s"
  "$BUILD_DIR/bcrypt_rate" --seconds "$SECONDS_EACH" >"$work_dir/bcrypt_rate.result"
  run_scenario me 32 plain.lua /auth/me -H "Authorization: Bearer $TOKEN"
  PEAK_RSS=$(server_memory_mib VmHWM)
  echo "Baseline: raw SELECT, 32 connections, ${SECONDS_EACH}s"
  raw_run raw_select raw_select "$SECONDS_EACH"
  echo "Baseline: raw list SELECT, 32 connections, ${SECONDS_EACH}s"
  raw_run raw_list raw_list "$SECONDS_EACH"
  BENCH_EVENT_IDS="$work_dir/event-ids" ratio_rounds single raw_select event_by_id.lua /public/events
  ratio_rounds me raw_select plain.lua /auth/me -H "Authorization: Bearer $TOKEN"
  run_scenario events 32 plain.lua /events -H "Authorization: Bearer $TOKEN"
  RAW_ARGS="--signed-in 1" ratio_rounds events raw_list plain.lua /events -H "Authorization: Bearer $TOKEN"
  run_scenario dashboard 32 plain.lua /dashboard -H "Authorization: Bearer $TOKEN"
  echo "Chat: idle connections (1000, 5000), then fan-out to 10, 100 and 1000 connections at 100 messages/s"
  JWT_SECRET=$JWT_SECRET "$BUILD_DIR/chat_fanout" --port "$SERVER_PORT" --server-pid "$server_pid" \
    --rate 100 --seconds "$SECONDS_EACH" >"$work_dir/chat.result"
  # Creations last: every event they add lengthens the lists measured above.
  BENCH_TOKEN=$ADMIN_TOKEN run_scenario create_admin 32 create_event.lua /events
  RAW_ARGS="--organizer $ADMIN_ID --plain 1" RAW_WORD=raw_insert \
    raw_run quota_create raw_insert "$SECONDS_EACH"
  BENCH_TOKEN=$ADMIN_TOKEN RAW_ARGS="--organizer $ADMIN_ID --plain 1" RAW_WORD=raw_insert \
    ratio_rounds create_admin quota_create create_event.lua /events
  # For reading the figure above: the same against the statement the server
  # sends, whose account check is the database's work, not the web server's.
  BENCH_TOKEN=$ADMIN_TOKEN RAW_ARGS="--organizer $ADMIN_ID --plain 1 --guarded 1" RAW_WORD=raw_guarded_insert \
    ratio_rounds create_admin_guarded quota_create create_event.lua /events
  BENCH_TOKEN=$ORGANIZER_TOKEN run_scenario create_organizer 32 create_event.lua /events
  RAW_ARGS="--organizer $ORGANIZER_ID" raw_run quota_create quota_create "$SECONDS_EACH"
  BENCH_TOKEN=$ORGANIZER_TOKEN RAW_ARGS="--organizer $ORGANIZER_ID" \
    ratio_rounds create_organizer quota_create create_event.lua /events
}

# The chat rows: delivery per fan-out and memory per idle connection.
chat_rows() {
  echo "live chat, one sender at 100 messages/s, delivery timed from the sender's clock:"
  printf '  %-12s %10s %10s %12s %9s %9s\n' receivers expected delivered "frames/s" "p50 ms" "p99 ms"
  awk '$1 == "chat_fanout" { for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
       printf "  %-12s %10s %10s %12s %9s %9s\n", f["receivers"], f["expected"], f["delivered"], f["frames_per_s"], f["p50_ms"], f["p99_ms"] }' \
    "$work_dir/chat.result"
  awk '$1 == "chat_idle" { for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
       printf "  %s idle connections: %s KiB each (RSS %s -> %s KiB)\n", f["connections"], f["kib_per_connection"], f["rss_before_kib"], f["rss_after_kib"] }' \
    "$work_dir/chat.result"
}

# ---------------------------------------------------------------- the report

# One row of the scenario table from a result file.
scenario_row() {
  local label=$1 connections=$2 file=$3 word=$4 rate p50 p99 note=""
  rate=$(field "$word" rate "$file")
  p50=$(field "$word" p50_ms "$file")
  p99=$(field "$word" p99_ms "$file")
  if [ "$word" = wrk_result ]; then
    local non2xx errors
    non2xx=$(field "$word" non2xx "$file")
    errors=$(field "$word" socket_errors "$file")
    [ "$non2xx" = 0 ] || note+=" $non2xx non-2xx answers (figures invalid)"
    [ "$errors" = 0 ] || note+=" $errors socket errors"
  fi
  printf '%-34s %5s %12s %9s %9s%s\n' "$label" "$connections" "$rate" "${p50:--}" "${p99:--}" "$note"
}

# verdict_row LABEL VALUE OP TARGET: "ok" when VALUE OP TARGET holds (OP is >= or <).
verdict_row() {
  local label=$1 value=$2 op=$3 target=$4
  local verdict
  verdict=$(awk -v v="$value" -v t="$target" -v op="$op" \
    'BEGIN { ok = (op == ">=") ? (v >= t) : (v < t); print ok ? "ok" : "below target" }')
  printf '%-44s %8s   %-2s %-6s %s\n' "$label" "$value" "$op" "$target" "$verdict"
}

# The median of the numbers in a file, one a line.
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a + b) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

report() {
  local login bcrypt
  login=$(field wrk_result rate "$work_dir/login.result")
  bcrypt=$(field bcrypt_rate rate "$work_dir/bcrypt_rate.result")
  local bcrypt_threads
  bcrypt_threads=$(field bcrypt_rate threads "$work_dir/bcrypt_rate.result")

  echo "events-api benchmark, $(date '+%Y-%m-%d %H:%M:%S %Z'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "programs: $BUILD_DIR ($(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null))"
  echo "wrk: $WRK_THREADS threads, ${SECONDS_EACH}s per scenario after ${WARMUP_SECONDS}s warm-up; $EVENT_COUNT published events from $OWNER_COUNT owners"
  echo "machine: $(nproc) cores, load average $LOAD_BEFORE before the scenarios (other work on the machine lowers every rate)"
  echo
  printf '%-34s %5s %12s %9s %9s\n' scenario conns requests/s "p50 ms" "p99 ms"
  scenario_row "GET /public/events/:id" 32 "$work_dir/single.result" wrk_result
  scenario_row "GET /public/events (all $EVENT_COUNT)" 32 "$work_dir/list.result" wrk_result
  scenario_row "POST /auth/login" 8 "$work_dir/login.result" wrk_result
  scenario_row "GET /auth/me" 32 "$work_dir/me.result" wrk_result
  scenario_row "raw SELECT (db::Connection)" 32 "$work_dir/raw_select.result" raw_select
  scenario_row "raw list SELECT, all rows" 32 "$work_dir/raw_list.result" raw_list
  scenario_row "raw bcrypt verify (cost 10)" "$bcrypt_threads" "$work_dir/bcrypt_rate.result" bcrypt_rate
  scenario_row "GET /events (signed in, all)" 32 "$work_dir/events.result" wrk_result
  scenario_row "GET /dashboard" 32 "$work_dir/dashboard.result" wrk_result
  scenario_row "POST /events (administrator)" 32 "$work_dir/create_admin.result" wrk_result
  scenario_row "raw INSERT of one event" 32 "$work_dir/raw_insert.result" raw_insert
  scenario_row "POST /events (organizer, quota)" 32 "$work_dir/create_organizer.result" wrk_result
  scenario_row "creation transaction, no HTTP" 32 "$work_dir/quota_create.result" quota_create
  echo
  echo "memory of the server: idle RSS $IDLE_RSS MiB, peak RSS $PEAK_RSS MiB"
  echo "rate ratios of the alternating ${ROUND_SECONDS}s rounds, API ÷ mean of the raw rounds around it:"
  echo "  list (fresh server, raw list SELECT): $(tr '\n' ' ' <"$work_dir/list.ratios")(median $(median "$work_dir/list.ratios"))"
  echo "  single event: $(tr '\n' ' ' <"$work_dir/single.ratios")(median $(median "$work_dir/single.ratios"))"
  echo "  /auth/me:     $(tr '\n' ' ' <"$work_dir/me.ratios")(median $(median "$work_dir/me.ratios"))"
  echo "  GET /events (raw list SELECT of every event): $(tr '\n' ' ' <"$work_dir/events.ratios")(median $(median "$work_dir/events.ratios"))"
  echo "  POST /events by an administrator (raw INSERT): $(tr '\n' ' ' <"$work_dir/create_admin.ratios")(median $(median "$work_dir/create_admin.ratios"))"
  echo "  the same, against the server's own INSERT with its account check: $(tr '\n' ' ' <"$work_dir/create_admin_guarded.ratios")(median $(median "$work_dir/create_admin_guarded.ratios"))"
  echo "  POST /events by an organizer (creation transaction): $(tr '\n' ' ' <"$work_dir/create_organizer.ratios")(median $(median "$work_dir/create_organizer.ratios"))"
  echo
  printf '%-44s %8s   %s\n' "figure" value target
  verdict_row "list rate / raw list SELECT rate (fresh)" "$(median "$work_dir/list.ratios")" ">=" 0.7
  verdict_row "single-event rate / raw SELECT rate" "$(median "$work_dir/single.ratios")" ">=" 0.5
  verdict_row "GET /auth/me rate / raw SELECT rate" "$(median "$work_dir/me.ratios")" ">=" 0.5
  verdict_row "sign-in rate / raw bcrypt-verify rate" "$(ratio "$login" "$bcrypt")" ">=" 0.9
  verdict_row "GET /events rate / raw list SELECT rate" "$(median "$work_dir/events.ratios")" ">=" 0.5
  verdict_row "admin creation / raw INSERT" "$(median "$work_dir/create_admin.ratios")" ">=" 0.5
  verdict_row "organizer creation / creation transaction" "$(median "$work_dir/create_organizer.ratios")" ">=" 0.5
  verdict_row "idle RSS (MiB)" "$IDLE_RSS" "<" 64
  verdict_row "peak RSS (MiB)" "$PEAK_RSS" "<" 256
  verdict_row "chat p99 at 1000 connections (ms)" "$(awk '$1 == "chat_fanout" && $2 == "receivers=1000" { for (i = 3; i <= NF; i++) if (sub("^p99_ms=", "", $i)) print $i }' "$work_dir/chat.result")" "<" 50
  verdict_row "idle chat connection at 5000 (KiB)" "$(awk '$1 == "chat_idle" && $2 == "connections=5000" { for (i = 3; i <= NF; i++) if (sub("^kib_per_connection=", "", $i)) print $i }' "$work_dir/chat.result")" "<" 32
  echo
  chat_rows
  if [ "$INVALID" = 1 ]; then
    echo
    echo "Some scenarios got answers other than 2xx: their figures do not measure the intended path."
  fi
}

# ---------------------------------------------------------------- the run

port_in_use "$SERVER_PORT" && fail "port $SERVER_PORT is taken by another process; stop it or wait until it is free"
build

trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work_dir=$(mktemp -d)
mkdir -p "$RESULTS_DIR"
INVALID=0

start_database
start_server
sleep 1
IDLE_RSS=$(server_memory_mib VmRSS)
seed_events
sign_up_and_in
sign_up_creators
LOAD_BEFORE=$(cut -d ' ' -f 1-3 /proc/loadavg)
run_measurements
stop_server
local_db_stop "$work_dir/data"

report | tee "$RESULTS_DIR/latest.txt"
[ "$INVALID" = 0 ]
