#!/usr/bin/env bash
# A long mixed run against the release server that follows its resident
# memory: all loads at once (reads, an organizer's writes, registrations and
# cancellations, sign-ups, live chat with its history reads, image uploads)
# for a 30 s warm-up and then SOAK_SECONDS, then 30 s without load.
#
#   bench/soak.sh
#
# Builds build-release/ (or takes the programs of BENCH_BUILD_DIR as they
# are), starts a throwaway MariaDB and the server on port 8080 (which must be
# free), seeds the catalogue of bench/run.sh, signs up the accounts the loads
# use, runs the loads and reads the server's VmRSS after start, after the
# warm-up, every minute of the run, right after the loads stop and after the
# idle time. The report goes to standard output and to
# bench/results/soak-latest.txt; the loads' own output to
# bench/results/soak-latest-loads.txt and the server's process log to
# bench/results/soak-latest-server.err. Exits non-zero when a load got an
# answer it should not have, lost a connection, or lost a chat message.
#
# SOAK_SECONDS (default 600) is the length of the run after the warm-up.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/local-db.sh
source scripts/local-db.sh
# shellcheck source=bench/common-server.sh
source bench/common-server.sh

readonly RUN_SECONDS=${SOAK_SECONDS:-600}
readonly WARMUP_SECONDS=30
readonly IDLE_SECONDS=30
readonly SAMPLE_EVERY_SECONDS=60
readonly LOAD_SECONDS=$((WARMUP_SECONDS + RUN_SECONDS))
readonly PROGRAMS=(events-api chat_fanout)
# The loads: connections (one wrk thread each) and the pause before each
# request, in milliseconds; moderate, so that the run fits two cores.
readonly READ_CONNECTIONS=3 READ_PAUSE_MS=5
readonly ORGANIZER_CONNECTIONS=1 ORGANIZER_PAUSE_MS=20
readonly REGISTRATION_CONNECTIONS=2 REGISTRATION_PAUSE_MS=10
readonly SIGNUP_CONNECTIONS=1 SIGNUP_PAUSE_MS=200
readonly CHAT_READ_CONNECTIONS=1 CHAT_READ_PAUSE_MS=500
readonly UPLOAD_PAUSE_SECONDS=0.2 UPLOAD_KIB=128
readonly CHAT_CONVERSATIONS=2 CHAT_RECEIVERS=3 CHAT_RATE=5
readonly ORGANIZER_DRAFTS=20
readonly CHAT_READER_EMAIL="soak.chat.reader@example.com"

[[ $RUN_SECONDS =~ ^[1-9][0-9]*$ ]] || fail "SOAK_SECONDS must be a positive whole number of seconds, not '$RUN_SECONDS'"

# ---------------------------------------------------------------- clean-up

load_pids=()

# Stops the loads that are still running, each by its pid.
stop_loads() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  load_pids=()
}

# shellcheck disable=SC2317  # called by the EXIT trap
soak_clean_up() {
  stop_loads
  clean_up
}

# ---------------------------------------------------------------- set-up steps

# Two attendees (ATTENDEE_TOKENS, blank-separated) and the account that reads
# the chat history (CHAT_READER_ID, CHAT_READER_TOKEN).
sign_up_loads_accounts() {
  local i signed token
  ATTENDEE_TOKENS=""
  for i in $(seq "$REGISTRATION_CONNECTIONS"); do
    signed=$(sign_up_as "soak.attendee$i@example.com" "Soak Attendee $i" attendee "")
    read -r _ token <<<"$signed"
    ATTENDEE_TOKENS+="$token "
  done
  signed=$(sign_up_as "$CHAT_READER_EMAIL" "Soak Chat Reader" attendee "")
  read -r CHAT_READER_ID CHAT_READER_TOKEN <<<"$signed"
}

# The organizer's draft events that the write load updates, their ids in
# $work_dir/organizer-event-ids.
create_organizer_drafts() {
  local i status
  : >"$work_dir/organizer-event-ids"
  for i in $(seq "$ORGANIZER_DRAFTS"); do
    status=$(http_status -X POST -H "Authorization: Bearer $ORGANIZER_TOKEN" -H 'Content-Type: application/json' \
      -d "{\"title\":\"Soak draft $i\",\"category\":\"Technology\",\"date\":\"2027-04-01T14:00\",\"status\":\"draft\"}" \
      "$BASE_URL/events")
    [ "$status" = 200 ] || fail "POST /events as the organizer answered $status: $(cat "$work_dir/body")"
    # The event's own id is the first "ID" of its JSON form.
    grep -o '"ID": *[0-9]*' "$work_dir/body" | head -n 1 | tr -dc '0-9\n' >>"$work_dir/organizer-event-ids" || true
  done
  [ "$(grep -c . "$work_dir/organizer-event-ids")" = "$ORGANIZER_DRAFTS" ] ||
    fail "could not read the ids of the organizer's drafts from the answers of POST /events, e.g. $(cat "$work_dir/body")"
}

# ---------------------------------------------------------------- the loads

# start_wrk LOAD CONNECTIONS PAUSE_MS LUA_SCRIPT [NAME=VALUE...]: a wrk load
# in the background for LOAD_SECONDS, its output in $work_dir/LOAD.result.
start_wrk() {
  local load=$1 connections=$2 pause=$3 script=$4
  shift 4
  env "$@" BENCH_PAUSE_MS="$pause" wrk -t"$connections" -c"$connections" -d"${LOAD_SECONDS}s" --timeout 10s \
    -s "$root/bench/lua/$script" "$BASE_URL" >"$work_dir/$load.result" 2>&1 &
  load_pids+=("$!")
  echo "$load $connections $pause" >>"$work_dir/wrk-loads"
}

# Uploads one image after another until the given time (seconds since 1970),
# each answer's status a line of $work_dir/uploads.statuses.
upload_until() {
  local until=$1
  while [ "$(date +%s)" -lt "$until" ]; do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 30 -H "Authorization: Bearer $TOKEN" \
      -F "file=@$work_dir/soak.png" "$BASE_URL/upload/image" >>"$work_dir/uploads.statuses" || true
    sleep "$UPLOAD_PAUSE_SECONDS"
  done
}

# Live chat: CHAT_CONVERSATIONS chat_fanout clients, each with its own new
# conversation, CHAT_RECEIVERS receiving connections and one sender at
# CHAT_RATE messages a second. Once their conversations exist, the chat
# reader joins them (CHAT_CONVERSATION_IDS), so that it reads their history.
start_chat() {
  local i waited=0
  for i in $(seq "$CHAT_CONVERSATIONS"); do
    JWT_SECRET=$JWT_SECRET "$BUILD_DIR/chat_fanout" --port "$SERVER_PORT" --receivers "$CHAT_RECEIVERS" \
      --rate "$CHAT_RATE" --seconds "$LOAD_SECONDS" >"$work_dir/chat.$i.result" 2>&1 &
    load_pids+=("$!")
  done
  local count_sql="SELECT COUNT(*) FROM \`$DB_NAME_BENCH\`.conversations WHERE name = 'fan-out'"
  until [ "$(local_db_sql "$work_dir/data" "$count_sql")" = "$CHAT_CONVERSATIONS" ]; do
    [ $waited -lt 60 ] || fail "chat_fanout created no conversations within 30s: $(cat "$work_dir"/chat.*.result)"
    sleep 0.5
    waited=$((waited + 1))
  done
  local_db_sql "$work_dir/data" "INSERT INTO \`$DB_NAME_BENCH\`.conversation_participants
    (conversation_id, user_id, joined_at) SELECT id, $CHAT_READER_ID, NOW(3)
    FROM \`$DB_NAME_BENCH\`.conversations WHERE name = 'fan-out'"
  CHAT_CONVERSATION_IDS=$(local_db_sql "$work_dir/data" \
    "SELECT id FROM \`$DB_NAME_BENCH\`.conversations WHERE name = 'fan-out' ORDER BY id" | tr '\n' ' ')
}

start_loads() {
  : >"$work_dir/wrk-loads"
  : >"$work_dir/uploads.statuses"
  head -c $((UPLOAD_KIB * 1024)) /dev/urandom >"$work_dir/soak.png"
  echo "Loads: ${WARMUP_SECONDS}s warm-up, then ${RUN_SECONDS}s, all at once"
  start_chat
  start_wrk reads "$READ_CONNECTIONS" "$READ_PAUSE_MS" soak_reads.lua \
    BENCH_TOKEN="$TOKEN" BENCH_EVENT_IDS="$work_dir/event-ids"
  start_wrk organizer "$ORGANIZER_CONNECTIONS" "$ORGANIZER_PAUSE_MS" soak_organizer.lua \
    BENCH_TOKEN="$ORGANIZER_TOKEN" BENCH_EVENT_IDS="$work_dir/organizer-event-ids"
  start_wrk registrations "$REGISTRATION_CONNECTIONS" "$REGISTRATION_PAUSE_MS" soak_registrations.lua \
    BENCH_TOKENS="$ATTENDEE_TOKENS" BENCH_EVENT_IDS="$work_dir/event-ids"
  start_wrk signups "$SIGNUP_CONNECTIONS" "$SIGNUP_PAUSE_MS" soak_signups.lua BENCH_RUN="$(random_hex 4)"
  start_wrk chat_reads "$CHAT_READ_CONNECTIONS" "$CHAT_READ_PAUSE_MS" soak_chat_reads.lua \
    BENCH_TOKEN="$CHAT_READER_TOKEN" BENCH_CONVERSATION_IDS="$CHAT_CONVERSATION_IDS"
  LOAD_STARTED=$(date +%s)
  upload_until $((LOAD_STARTED + LOAD_SECONDS)) &
  load_pids+=("$!")
}

# Waits for every load to end; LOAD_FAILED names those that exited non-zero.
wait_for_loads() {
  local pid
  LOAD_FAILED=""
  for pid in "${load_pids[@]}"; do
    wait "$pid" || LOAD_FAILED+=" $pid"
  done
  load_pids=()
}

# ---------------------------------------------------------------- memory

# record_memory LABEL: the server's VmRSS now, a line "LABEL|SECONDS|MIB" of
# $work_dir/memory (SECONDS since the loads started, or - before).
record_memory() {
  if ! kill -0 "$server_pid" 2>/dev/null; then
    tail -n 20 "$work_dir/server.err" >&2
    server_pid=""
    fail "the server exited (before: $1)"
  fi
  local at=- rss
  [ -z "${LOAD_STARTED:-}" ] || at=$(($(date +%s) - LOAD_STARTED))
  rss=$(server_memory_mib VmRSS)
  echo "$1|$at|$rss" >>"$work_dir/memory"
  echo "Memory $1: $rss MiB"
}

sleep_until() {
  local seconds=$(($1 - $(date +%s)))
  [ "$seconds" -le 0 ] || sleep "$seconds"
}

# Samples during the loads: after the warm-up, then every minute of the run.
follow_memory() {
  sleep_until $((LOAD_STARTED + WARMUP_SECONDS))
  record_memory "after the ${WARMUP_SECONDS}s warm-up"
  local minute=1
  while [ $((WARMUP_SECONDS + minute * SAMPLE_EVERY_SECONDS)) -lt "$LOAD_SECONDS" ]; do
    sleep_until $((LOAD_STARTED + WARMUP_SECONDS + minute * SAMPLE_EVERY_SECONDS))
    record_memory "run, minute $minute"
    minute=$((minute + 1))
  done
}

# ---------------------------------------------------------------- the report

INVALID=0

# wrk_rows LOAD CONNECTIONS PAUSE: the load's total and one row per kind of
# request; marks the run invalid on any non-2xx answer or socket error.
wrk_rows() {
  local load=$1 connections=$2 pause=$3 file="$work_dir/$1.result"
  if ! grep -q '^wrk_result ' "$file"; then
    INVALID=1
    printf '%-54s %6s %8s  no result from wrk: %s\n' "$load" "$connections" "${pause}ms" "$(tr '\n' ' ' <"$file")"
    return 0
  fi
  local answered non2xx errors note=""
  answered=$(awk '$1 == "soak_kind" { sub("requests=", "", $2); n += $2 } END { print n + 0 }' "$file")
  non2xx=$(awk '$1 == "soak_kind" { sub("non2xx=", "", $3); n += $3 } END { print n + 0 }' "$file")
  errors=$(field wrk_result socket_errors "$file")
  if [ "$answered" = 0 ] || [ "$non2xx" != 0 ] || [ "$errors" != 0 ]; then
    INVALID=1
    note="  <- errors"
  fi
  printf '%-54s %6s %8s %10s %8s %7s%s\n' "$load" "$connections" "${pause}ms" "$answered" "$non2xx" "$errors" "$note"
  grep '^soak_kind ' "$file" | while read -r _ requests bad statuses kind; do
    printf '  %-52s %6s %8s %10s %8s %7s  %s\n' "${kind#kind=}" "" "" "${requests#requests=}" "${bad#non2xx=}" "" \
      "${statuses#statuses=}"
  done
}

upload_row() {
  local answered non200 note=""
  answered=$(grep -c . "$work_dir/uploads.statuses" || true)
  non200=$(grep -vc '^200$' "$work_dir/uploads.statuses" || true)
  if [ "$answered" = 0 ] || [ "$non200" != 0 ]; then
    INVALID=1
    note="  <- errors: $(sort "$work_dir/uploads.statuses" | uniq -c | awk '{ printf "%s:%s ", $2, $1 }')"
  fi
  printf '%-54s %6s %8s %10s %8s %7s%s\n' "POST /upload/image (curl, ${UPLOAD_KIB} KiB)" 1 "${UPLOAD_PAUSE_SECONDS}s" \
    "$answered" "$non200" - "$note"
}

# One row per chat_fanout client; every message must reach every receiver
# and no connection may be ended by the server.
chat_rows() {
  local i file line
  for i in $(seq "$CHAT_CONVERSATIONS"); do
    file="$work_dir/chat.$i.result"
    line=$(grep '^chat_fanout ' "$file" || true)
    if [ -z "$line" ]; then
      INVALID=1
      echo "  conversation $i: no result from chat_fanout: $(tr '\n' ' ' <"$file")"
      continue
    fi
    echo "$line" | awk -v i="$i" -v receivers="$CHAT_RECEIVERS" '
      { for (k = 2; k <= NF; k++) { split($k, kv, "="); f[kv[1]] = kv[2] } }
      END {
        bad = f["receivers"] != receivers || f["delivered"] != f["expected"] || f["ended"] != 0 || f["sender_ended"] != 0
        printf "  conversation %d: %s receivers, %s messages sent, %s of %s frames delivered (p50 %s ms, p99 %s ms), %s receivers and %s senders ended by the server%s\n",
          i, f["receivers"], f["sent"], f["delivered"], f["expected"], f["p50_ms"], f["p99_ms"], f["ended"], f["sender_ended"],
          bad ? "  <- errors" : ""
        exit bad
      }' || INVALID=1
  done
}

memory_rows() {
  awk -F '|' '{ printf "  %-34s %8s %10s\n", $1, ($2 == "-") ? "-" : $2 "s", $3 }' "$work_dir/memory"
  echo "  $(printf '%-34s %8s %10s' "peak (VmHWM) at the end" - "$PEAK_RSS")"
}

# The change of VmRSS from the sample after the warm-up to a later sample.
memory_change() {
  awk -F '|' -v from="after the ${WARMUP_SECONDS}s warm-up" -v to="$1" '
    $1 == from { a = $3 } $1 == to { b = $3 }
    END { printf "%+.1f MiB (%.1f -> %.1f)", b - a, a, b }' "$work_dir/memory"
}

report() {
  echo "events-api soak run, $(date '+%Y-%m-%d %H:%M:%S %Z'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "programs: $BUILD_DIR ($(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null))"
  echo "loads: all at once for ${WARMUP_SECONDS}s warm-up + ${RUN_SECONDS}s, then ${IDLE_SECONDS}s idle; $EVENT_COUNT published events from $OWNER_COUNT owners"
  echo "machine: $(nproc) cores, load average $LOAD_BEFORE before the loads"
  echo
  printf '%-54s %6s %8s %10s %8s %7s\n' load conns pause answers non-2xx "socket errors"
  local load connections pause
  while read -r load connections pause; do
    wrk_rows "$load" "$connections" "$pause"
  done <"$work_dir/wrk-loads"
  upload_row
  echo "live chat (chat_fanout, one sender at $CHAT_RATE messages/s per conversation):"
  chat_rows
  [ -z "$LOAD_FAILED" ] || { INVALID=1; echo "loads that exited with an error (pids):$LOAD_FAILED"; }
  echo "database after the run: $DATABASE_ROWS"
  echo "the record store reported $STATEMENT_REPORTS (bench/results/soak-latest-statements.txt)"
  echo
  echo "memory of the server (VmRSS, MiB; seconds since the loads started):"
  memory_rows
  echo "  change from after the warm-up to right after the loads: $(memory_change "right after the loads stopped")"
  echo "  change from after the warm-up to after ${IDLE_SECONDS}s idle:     $(memory_change "after ${IDLE_SECONDS}s idle")"
  if [ "$INVALID" = 1 ]; then
    echo
    echo "Some loads got answers or errors they should not have (marked above)."
  fi
}

# Sizes of the tables the loads grow, for reading the memory figures.
database_rows() {
  local_db_sql "$work_dir/data" "USE \`$DB_NAME_BENCH\`;
    SELECT CONCAT((SELECT COUNT(*) FROM events), ' events, ',
                  (SELECT COUNT(*) FROM users), ' users, ',
                  (SELECT COUNT(*) FROM event_registrations), ' registrations (cancelled ones included), ',
                  (SELECT COUNT(*) FROM messages), ' chat messages')"
}

# The record store's reports of failed and slow statements, from the
# server's standard output (whose other lines are the request log), without
# their colours; STATEMENT_REPORTS counts them.
save_statement_reports() {
  local file="$RESULTS_DIR/soak-latest-statements.txt" slow
  grep -A1 --no-group-separator $'\033\\[31;1m' "$work_dir/server.out" | sed 's/\x1b\[[0-9;]*m//g' >"$file" || true
  slow=$(grep -c 'SLOW SQL' "$file" || true)
  STATEMENT_REPORTS="$(($(grep -c '^\[' "$file" || true) - slow)) failed statements (lookups that found no row included), $slow slow ones (>= 200 ms)"
}

# The loads' own output, tokens left out.
save_load_output() {
  local file
  for file in "$work_dir"/*.result; do
    echo "=== $(basename "$file" .result)"
    cat "$file"
  done | sed "s/Bearer [^ ]*/Bearer <token>/" >"$RESULTS_DIR/soak-latest-loads.txt"
  cp "$work_dir/server.err" "$RESULTS_DIR/soak-latest-server.err"
}

# ---------------------------------------------------------------- the run

port_in_use "$SERVER_PORT" && fail "port $SERVER_PORT is taken by another process; stop it or wait until it is free"
build

trap soak_clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work_dir=$(mktemp -d)
mkdir -p "$RESULTS_DIR"
: >"$work_dir/memory"

start_database
start_server
sleep 1
record_memory "after start"
seed_events
sign_up_and_in
sign_up_creators
sign_up_loads_accounts
create_organizer_drafts
LOAD_BEFORE=$(cut -d ' ' -f 1-3 /proc/loadavg)
start_loads
follow_memory
wait_for_loads
record_memory "right after the loads stopped"
sleep "$IDLE_SECONDS"
record_memory "after ${IDLE_SECONDS}s idle"
PEAK_RSS=$(server_memory_mib VmHWM)
DATABASE_ROWS=$(database_rows)
stop_server
local_db_stop "$work_dir/data"
save_load_output
save_statement_reports

# Not through a pipe: the report marks the run invalid in this shell.
report >"$RESULTS_DIR/soak-latest.txt"
cat "$RESULTS_DIR/soak-latest.txt"
[ "$INVALID" = 0 ]
