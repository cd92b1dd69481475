#!/usr/bin/env bash
# Builds the release server and runs it on port 8080 in the foreground.
#
# Without DB_HOST it starts (or reuses) the project's own MariaDB with data in
# var/mariadb on port ${LOCAL_DB_PORT:-3307}, and connects as the account
# `events`, whose password is kept in var/db-password. Without JWT_SECRET it
# uses the secret kept in var/jwt-secret. Both files are made once, mode 600.
# A MariaDB started here is stopped again when the server exits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/local-db.sh
source scripts/local-db.sh

# Prints the secret kept in FILE, making it (readable by the owner only) on first use.
kept_secret() {
  local file=$1
  if [ ! -s "$file" ]; then
    (umask 077 && random_hex 32 >"$file")
  fi
  chmod 600 "$file"
  cat "$file"
}

# shellcheck disable=SC2317  # called by the EXIT trap
stop_started_database() {
  if [ -n "$LOCAL_DB_STARTED_PID" ]; then
    local_db_stop "$root/var/mariadb" || true
  fi
}

# Starts the project's MariaDB when none runs from var/mariadb, and makes sure
# the database and the server's account exist with the kept password.
use_local_database() {
  local name=${DB_NAME:-events_db} port=${LOCAL_DB_PORT:-3307} password
  if ! [[ $name =~ ^[A-Za-z0-9_]+$ ]]; then
    echo "DB_NAME may hold only letters, digits and underscores: '$name'" >&2
    return 1
  fi
  mkdir -p var && chmod 700 var
  password=$(kept_secret var/db-password)

  local_db_start "$root/var/mariadb" "$port"
  # A reused server keeps the port it was started with.
  port=$(local_db_sql "$root/var/mariadb" 'SELECT @@port')
  local_db_sql "$root/var/mariadb" "
    CREATE DATABASE IF NOT EXISTS \`$name\` CHARACTER SET utf8mb4;
    CREATE USER IF NOT EXISTS 'events'@'127.0.0.1' IDENTIFIED BY '$password';
    CREATE USER IF NOT EXISTS 'events'@'localhost' IDENTIFIED BY '$password';
    ALTER USER 'events'@'127.0.0.1' IDENTIFIED BY '$password';
    ALTER USER 'events'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON \`$name\`.* TO 'events'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON \`$name\`.* TO 'events'@'localhost';"

  export DB_HOST=127.0.0.1 DB_PORT=$port DB_USER=events DB_PASSWORD=$password DB_NAME=$name
}

bash scripts/deps.sh --production
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j2 --target events-api

trap stop_started_database EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DB_HOST:-}" ]; then
  use_local_database
fi
if [ -z "${JWT_SECRET:-}" ]; then
  mkdir -p var && chmod 700 var
  JWT_SECRET=$(kept_secret var/jwt-secret)
  export JWT_SECRET
fi

# The server runs as a child so that Ctrl-C or TERM reach it through the trap
# below; a signal cuts the first wait short, so wait again for the server's own
# exit before the EXIT trap stops the database.
build-release/events-api &
server_pid=$!
stopping=""
trap 'stopping=1; kill -TERM "$server_pid" 2>/dev/null || true' INT TERM
status=0
wait "$server_pid" || status=$?
if [ -n "$stopping" ]; then
  status=0
  wait "$server_pid" || status=$?
fi
exit "$status"
