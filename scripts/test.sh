#!/usr/bin/env bash
# Builds everything and runs every test against a throwaway MariaDB server:
# the whole suite in build/, then the sanitizer runs that SANITIZERS names
# (default "asan tsan"; "" for none):
#   asan  the whole suite again under AddressSanitizer and
#         UndefinedBehaviorSanitizer in build-asan/, and a short run of each
#         fuzz target (FUZZ_SECONDS each, default 15; 0 for none);
#   tsan  the tests of the threaded parts under ThreadSanitizer in build-tsan/.
# Arguments are passed on to ctest (e.g. scripts/test.sh -R unit_tests); with
# arguments the fuzz targets do not run, and the ThreadSanitizer build runs
# the chosen tests that it has.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
# shellcheck source=scripts/local-db.sh
source scripts/local-db.sh
# shellcheck source=scripts/sanitizer-env.sh
source scripts/sanitizer-env.sh

# Tests run in a zone away from UTC on purpose; the database server runs in it too.
export TZ=Asia/Kolkata

bash scripts/deps.sh test

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2

# The tests of the threaded parts: the database pool and store, the batched
# output writer, the chat hub (in unit_tests), the live chat socket and the
# WebSocket session under it, and the chat relay between instances.
tsan_tests=(unit_tests store_test output_test chat_socket_test chat_relay_test websocket_session_test)
sanitizers=" ${SANITIZERS-asan tsan} "
if [[ $sanitizers == *" asan "* ]]; then
  configure_asan_build build-asan
  cmake --build build-asan -j2
fi
if [[ $sanitizers == *" tsan "* ]]; then
  configure_tsan_build build-tsan
  cmake --build build-tsan -j2 --target "${tsan_tests[@]}"
fi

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

if [[ $sanitizers == *" asan "* ]]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
  if [ $# -eq 0 ] && [ "${FUZZ_SECONDS:-15}" != 0 ]; then
    FUZZ_NO_BUILD=1 bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
  fi
  ctest --test-dir build-asan --output-on-failure -j2 "$@"
fi

if [[ $sanitizers == *" tsan "* ]]; then
  echo "== ThreadSanitizer"
  chosen=()
  while read -r name; do
    for t in "${tsan_tests[@]}"; do [ "$name" = "$t" ] && chosen+=("$name"); done
  done < <(ctest --test-dir build-tsan -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p')
  if [ ${#chosen[@]} -gt 0 ]; then
    ctest --test-dir build-tsan --output-on-failure -j2 -R "^($(IFS='|'; echo "${chosen[*]}"))\$"
  fi
fi
