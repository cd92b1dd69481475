#!/usr/bin/env bash
# The server side of the benchmark scripts (bench/run.sh, bench/soak.sh):
# the build, a throwaway MariaDB, the release server on port 8080, the
# seeded catalogue and the signed-up accounts, and the clean-up that stops
# only what was started. Sourced, never run, after scripts/common.sh and
# scripts/local-db.sh, from the repository's top directory; the sourcing
# script sets `root` (that directory) first, and PROGRAMS (the build targets
# it needs) before it calls build.

: "${root:?set root before sourcing bench/common-server.sh}"

readonly SERVER_PORT=8080
readonly BASE_URL="http://127.0.0.1:$SERVER_PORT"
readonly EVENT_COUNT=200
readonly OWNER_COUNT=20
readonly SIGN_IN_EMAIL="bench.user@example.com"
readonly SIGN_IN_PASSWORD="benchpass1"
readonly ADMIN_EMAIL="bench.admin@example.com"
readonly ORGANIZER_EMAIL="bench.organizer@example.com"
# Far more events than a run creates, so the quota gate never refuses.
readonly ORGANIZER_MONTHLY_LIMIT=1000000000
readonly DB_NAME_BENCH=events_bench
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly RESULTS_DIR="$root/bench/results"
BUILD_DIR=$(realpath -m "${BENCH_BUILD_DIR:-build-release}")
readonly BUILD_DIR

fail() {
  echo "bench: $*" >&2
  exit 1
}

# ---------------------------------------------------------------- clean-up

work_dir=""
server_pid=""

stop_server() {
  [ -n "$server_pid" ] || return 0
  local pid=$server_pid waited=0
  server_pid=""
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt 20 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "bench: the server (pid $pid) did not stop within 10s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# shellcheck disable=SC2317  # called by the EXIT trap
clean_up() {
  stop_server
  if [ -n "$work_dir" ]; then
    local_db_stop "$work_dir/data" >/dev/null || true
    rm -rf "$work_dir"
  fi
}

# ---------------------------------------------------------------- set-up steps

build() {
  bash scripts/deps.sh bench
  command -v curl >/dev/null || fail "curl is needed to sign up and sign in; install it (apt-get install curl)"
  if [ -n "${BENCH_BUILD_DIR:-}" ]; then
    local program
    for program in "${PROGRAMS[@]}"; do
      [ -x "$BUILD_DIR/$program" ] || fail "$BUILD_DIR/$program is missing; build it first"
    done
    return 0
  fi
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
  cmake --build build-release -j2 --target "${PROGRAMS[@]}"
}

start_database() {
  DB_PORT=$(free_port)
  local_db_start "$work_dir/data" "$DB_PORT"
  DB_USER=events_bench
  DB_PASSWORD=$(random_hex 24)
  local_db_sql "$work_dir/data" "
    CREATE DATABASE \`$DB_NAME_BENCH\` CHARACTER SET utf8mb4;
    CREATE USER '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
    CREATE USER '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
    GRANT ALL PRIVILEGES ON \`$DB_NAME_BENCH\`.* TO '$DB_USER'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON \`$DB_NAME_BENCH\`.* TO '$DB_USER'@'localhost';"
  export DB_HOST=127.0.0.1 DB_PORT DB_USER DB_PASSWORD DB_NAME=$DB_NAME_BENCH
}

# The HTTP status of a request (000 when there was no answer); the body goes
# to the file $work_dir/body.
http_status() {
  curl -s -o "$work_dir/body" -w '%{http_code}' "$@" || true
}

start_server() {
  port_in_use "$SERVER_PORT" && fail "port $SERVER_PORT is taken by another process; stop it or wait until it is free"
  mkdir -p "$work_dir/server"
  JWT_SECRET=$(random_hex 32)
  (cd "$work_dir/server" && JWT_SECRET=$JWT_SECRET exec "$BUILD_DIR/events-api") \
    >"$work_dir/server.out" 2>"$work_dir/server.err" &
  server_pid=$!
  local waited=0
  until [ "$(http_status "$BASE_URL/public/events")" = 200 ]; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      tail -n 20 "$work_dir/server.err" >&2
      server_pid=""
      fail "the server exited while starting"
    fi
    [ $waited -lt 60 ] || fail "the server did not answer within 30s"
    sleep 0.5
    waited=$((waited + 1))
  done
  echo "Started the server (pid $server_pid) on port $SERVER_PORT"
}

# A memory figure of the server from /proc/PID/status (VmRSS, VmHWM) in MiB.
server_memory_mib() {
  awk -v key="$1:" '$1 == key { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"
}

# SQL for the owners (alternately without organizer status and approved) and
# their published events, a few of them currently featured.
seed_sql() {
  local i owner featured until
  echo "USE \`$DB_NAME_BENCH\`;"
  for i in $(seq "$OWNER_COUNT"); do
    local status=NULL
    [ $((i % 2)) -eq 0 ] && status="'approved'"
    printf "INSERT INTO users (created_at, updated_at, name, email, password, role, organizer_status,
      business_name, business_email, tax_id, business_doc_url, suspension_reason)
      VALUES (NOW(3), NOW(3), 'Owner %d', 'owner%02d@example.com', '-', 'organizer', %s,
      'Owner %d Events', 'owner%02d@example.com', '', '', '');\n" "$i" "$i" "$status" "$i" "$i"
  done
  for i in $(seq "$EVENT_COUNT"); do
    owner=$(( (i - 1) % OWNER_COUNT + 1 ))
    featured=FALSE until=NULL
    if [ $((i % 25)) -eq 0 ]; then featured=TRUE until="NOW(3) + INTERVAL 30 DAY"; fi
    printf "INSERT INTO events (created_at, updated_at, user_id, title, description, category, image,
      date, end_date, location, venue_details, agenda, attendees, status, is_recurring,
      recurrence_pattern, is_featured, featured_until)
      SELECT NOW(3), NOW(3), id, 'Community meetup number %d',
      CONCAT('An evening of talks, demos and conversation for everyone interested in the topic. ',
             REPEAT('Doors open an hour early for networking and light refreshments. ', 4)),
      ELT(%d, 'Technology', 'Music', 'Business', 'Sports', 'Arts'), '/uploads/event-%d.jpg',
      '2026-%02d-%02dT18:00', '2026-%02d-%02dT21:00', 'Main Hall, City Centre',
      'Second floor, step-free access from the north entrance',
      '18:00 welcome; 18:30 first talk; 19:15 break; 19:45 second talk; 20:30 open discussion',
      %d, 'published', FALSE, '', %s, %s
      FROM users WHERE email = 'owner%02d@example.com';\n" \
      "$i" $(( i % 5 + 1 )) "$i" $(( i % 12 + 1 )) $(( i % 28 + 1 )) $(( i % 12 + 1 )) $(( i % 28 + 1 )) \
      $(( i * 7 % 300 )) "$featured" "$until" "$owner"
  done
}

seed_events() {
  local_db_sql "$work_dir/data" "$(seed_sql)"
  local published
  published=$(local_db_sql "$work_dir/data" \
    "SELECT COUNT(*) FROM \`$DB_NAME_BENCH\`.events WHERE status = 'published' AND deleted_at IS NULL")
  [ "$published" = "$EVENT_COUNT" ] || fail "expected $EVENT_COUNT published events after seeding, found $published"
  local_db_sql "$work_dir/data" \
    "SELECT id FROM \`$DB_NAME_BENCH\`.events WHERE status = 'published' ORDER BY id" >"$work_dir/event-ids"

  local status listed
  status=$(http_status "$BASE_URL/public/events")
  listed=$(grep -o '"ID":' "$work_dir/body" | wc -l)
  if [ "$status" != 200 ] || [ "$listed" != "$EVENT_COUNT" ]; then
    fail "GET /public/events answered $status with $listed events, expected 200 with $EVENT_COUNT"
  fi
  status=$(http_status "$BASE_URL/public/events/$(head -n 1 "$work_dir/event-ids")")
  [ "$status" = 200 ] || fail "GET /public/events/:id answered $status, expected 200"
}

# Signs up the account to sign in with and sets TOKEN from its sign-in.
sign_up_and_in() {
  LOGIN_BODY="{\"email\":\"$SIGN_IN_EMAIL\",\"password\":\"$SIGN_IN_PASSWORD\"}"
  local status
  status=$(http_status -X POST -H 'Content-Type: application/json' \
    -d "{\"name\":\"Bench User\",\"email\":\"$SIGN_IN_EMAIL\",\"password\":\"$SIGN_IN_PASSWORD\"}" \
    "$BASE_URL/auth/register")
  [ "$status" = 201 ] || fail "POST /auth/register answered $status: $(cat "$work_dir/body")"
  status=$(http_status -X POST -H 'Content-Type: application/json' -d "$LOGIN_BODY" "$BASE_URL/auth/login")
  [ "$status" = 200 ] || fail "POST /auth/login answered $status: $(cat "$work_dir/body")"
  TOKEN=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' "$work_dir/body")
  [ -n "$TOKEN" ] || fail "no token in the sign-in answer: $(cat "$work_dir/body")"
  status=$(http_status -H "Authorization: Bearer $TOKEN" "$BASE_URL/auth/me")
  [ "$status" = 200 ] || fail "GET /auth/me answered $status: $(cat "$work_dir/body")"
}

# sign_up_as EMAIL NAME ROLE SQL: signs up an account, runs SQL on it (the
# text USER_ID stands for its id) and prints "ID TOKEN" from its sign-in.
sign_up_as() {
  local email=$1 name=$2 role=$3 sql=$4 status id token
  local credentials="\"email\":\"$email\",\"password\":\"$SIGN_IN_PASSWORD\""
  status=$(http_status -X POST -H 'Content-Type: application/json' \
    -d "{\"name\":\"$name\",$credentials,\"role\":\"$role\"}" "$BASE_URL/auth/register")
  [ "$status" = 201 ] || fail "POST /auth/register ($email) answered $status: $(cat "$work_dir/body")"
  id=$(local_db_sql "$work_dir/data" "SELECT id FROM \`$DB_NAME_BENCH\`.users WHERE email = '$email'")
  [ -z "$sql" ] || local_db_sql "$work_dir/data" "USE \`$DB_NAME_BENCH\`; ${sql//USER_ID/$id}"
  status=$(http_status -X POST -H 'Content-Type: application/json' -d "{$credentials}" "$BASE_URL/auth/login")
  [ "$status" = 200 ] || fail "POST /auth/login ($email) answered $status: $(cat "$work_dir/body")"
  token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' "$work_dir/body")
  [ -n "$token" ] || fail "no token in the sign-in answer of $email: $(cat "$work_dir/body")"
  echo "$id $token"
}

# An administrator (ADMIN_ID, ADMIN_TOKEN) and an approved organizer with a
# quota record far from its limit (ORGANIZER_ID, ORGANIZER_TOKEN).
sign_up_creators() {
  local signed
  signed=$(sign_up_as "$ADMIN_EMAIL" "Bench Admin" attendee "UPDATE users SET role = 'admin' WHERE id = USER_ID;")
  # shellcheck disable=SC2034  # read by the scripts that source this file
  read -r ADMIN_ID ADMIN_TOKEN <<<"$signed"
  signed=$(sign_up_as "$ORGANIZER_EMAIL" "Bench Organizer" organizer "
    UPDATE users SET organizer_status = 'approved', approved_at = NOW(3) WHERE id = USER_ID;
    INSERT INTO organizer_quota (created_at, updated_at, user_id, monthly_limit, events_created_this_month,
      month_reset_date) VALUES (NOW(3), NOW(3), USER_ID, $ORGANIZER_MONTHLY_LIMIT, 0, NOW(3));")
  # shellcheck disable=SC2034  # read by the scripts that source this file
  read -r ORGANIZER_ID ORGANIZER_TOKEN <<<"$signed"
  local status
  status=$(http_status -H "Authorization: Bearer $ADMIN_TOKEN" "$BASE_URL/events")
  [ "$status" = 200 ] || fail "GET /events as the administrator answered $status: $(cat "$work_dir/body")"
}


# ---------------------------------------------------------------- results

# A field (name=value) of the last line that starts with the given word.
field() {
  local word=$1 name=$2 file=$3
  grep "^$word " "$file" | tail -n 1 | tr ' ' '\n' | sed -n "s/^$name=//p"
}
