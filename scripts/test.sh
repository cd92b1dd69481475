#!/usr/bin/env bash
# Builds everything and runs every test against a throwaway MariaDB server.
# Arguments are passed on to ctest (e.g. scripts/test.sh -R unit_tests).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/local-db.sh
source scripts/local-db.sh

# Tests run in a zone away from UTC on purpose; the database server runs in it too.
export TZ=Asia/Kolkata

bash scripts/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2

db_dir=$(mktemp -d)
stop_database() {
  local_db_stop "$db_dir/data" || true
  rm -rf "$db_dir"
}
trap stop_database EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

DB_PORT=$(free_port)
local_db_start "$db_dir/data" "$DB_PORT" --innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0

DB_USER=events_test
DB_PASSWORD=$(random_hex 24)
local_db_sql "$db_dir/data" "
  CREATE USER '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
  CREATE USER '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
  GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'127.0.0.1';
  GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'localhost';"

export DB_HOST=127.0.0.1 DB_PORT DB_USER DB_PASSWORD
JWT_SECRET=$(random_hex 32)
export JWT_SECRET

ctest --test-dir build --output-on-failure -j2 "$@"
