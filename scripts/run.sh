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
# shellcheck source=scripts/app-database.sh
source scripts/app-database.sh

# shellcheck disable=SC2317  # called by the EXIT trap
stop_started_database() {
  if [ -n "$LOCAL_DB_STARTED_PID" ]; then
    local_db_stop "$root/var/mariadb" || true
  fi
}

bash scripts/deps.sh run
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
