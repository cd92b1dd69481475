#!/usr/bin/env bash
# A MariaDB server owned by the project: one data directory, one process.
#
#   local-db.sh start DATADIR PORT [MARIADBD_OPTION...]
#       Initialises DATADIR when it has no system tables, then starts its server
#       on 127.0.0.1:PORT and waits until it answers. A server already running
#       from DATADIR is reused.
#   local-db.sh stop DATADIR
#       Stops the server whose pid is in DATADIR/mariadbd.pid, and nothing else.
#   local-db.sh sql DATADIR "SQL"
#       Runs SQL as root over DATADIR/mysqld.sock (tab-separated, no headers).
#
# Sourced, it gives the same steps as functions: local_db_start, local_db_stop,
# local_db_sql. After local_db_start, LOCAL_DB_STARTED_PID holds the pid of the
# server it started, or is empty when it reused a running one.
set -euo pipefail

LOCAL_DB_START_TIMEOUT=60
LOCAL_DB_STOP_TIMEOUT=60
LOCAL_DB_STARTED_PID=""

local_db_socket() { printf '%s/mysqld.sock\n' "$1"; }

# Prints the pid of the server running from DATADIR, or fails when there is none.
# The pid file must name a live mariadbd whose command line has this --datadir,
# so a stale pid file never leads to another process.
local_db_running_pid() {
  local datadir=$1 pid
  pid=$(cat "$datadir/mariadbd.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = mariadbd ] || return 1
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | grep -Fx -- "--datadir=$datadir" >/dev/null || return 1
  printf '%s\n' "$pid"
}

# True while PID is a running process. A process that has exited but is not
# yet reaped by its parent is a zombie (state Z) and counts as gone. (Its
# command line is no test: it reads empty for a moment while a process execs.)
local_db_alive() {
  local stat
  [[ $1 =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The state follows the command name, which may itself hold ") ".
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

local_db_answers() {
  mariadb --no-defaults -S "$(local_db_socket "$1")" -uroot -e 'SELECT 1' >/dev/null 2>&1
}

local_db_show_log() {
  echo "--- last lines of $1/error.log ---" >&2
  tail -n 30 "$1/error.log" >&2 2>/dev/null || true
}

# A server's temporary directory: its own, because a starting MariaDB (the
# one that initialises a data directory too) deletes every "#sql*" file in
# its temporary directory, which in a shared /tmp would include the files of
# another MariaDB's queries in progress. Not inside the data directory, where
# it would count as a database.
local_db_tmpdir() {
  mkdir -p "$1-tmp" && chmod 700 "$1-tmp" && printf '%s\n' "$1-tmp"
}

# local_db_initialise DATADIR TMPDIR
local_db_initialise() {
  local datadir=$1 tmpdir=$2
  [ -e "$datadir/mysql/global_priv.frm" ] && return 0
  echo "Initialising MariaDB data directory $datadir"
  mkdir -p "$datadir" && chmod 700 "$datadir"
  if ! mariadb-install-db --no-defaults "${LOCAL_DB_USER_OPTION[@]}" --datadir="$datadir" --tmpdir="$tmpdir" \
      --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
      >"$datadir/install.log" 2>&1; then
    echo "mariadb-install-db failed; its output:" >&2
    cat "$datadir/install.log" >&2
    return 1
  fi
}

# local_db_start DATADIR PORT [MARIADBD_OPTION...]
local_db_start() {
  local datadir port pid tmpdir waited=0
  datadir=$(realpath -m "$1"); port=$2; shift 2
  LOCAL_DB_STARTED_PID=""

  if pid=$(local_db_running_pid "$datadir"); then
    echo "Reusing MariaDB from $datadir on 127.0.0.1:$(local_db_sql "$datadir" 'SELECT @@port') (pid $pid)"
    return 0
  fi
  if [ ${#datadir} -gt 90 ]; then
    echo "MariaDB data directory path is too long for its socket (max 90 characters): $datadir" >&2
    return 1
  fi
  tmpdir=$(local_db_tmpdir "$datadir") || return 1
  local_db_initialise "$datadir" "$tmpdir" || return 1
  rm -f "$datadir/mariadbd.pid"

  mariadbd --no-defaults "${LOCAL_DB_USER_OPTION[@]}" --datadir="$datadir" --tmpdir="$tmpdir" \
    --socket="$(local_db_socket "$datadir")" --port="$port" --bind-address=127.0.0.1 \
    --pid-file="$datadir/mariadbd.pid" --log-error="$datadir/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --skip-name-resolve --innodb-buffer-pool-size=64M \
    --max-connections=200 "$@" \
    </dev/null >>"$datadir/error.log" 2>&1 &
  pid=$!
  # shellcheck disable=SC2034  # read by the scripts that source this file
  LOCAL_DB_STARTED_PID=$pid

  until local_db_answers "$datadir"; do
    if ! local_db_alive "$pid"; then
      echo "MariaDB from $datadir exited while starting." >&2
      local_db_show_log "$datadir"
      return 1
    fi
    if [ $waited -ge $((LOCAL_DB_START_TIMEOUT * 2)) ]; then
      echo "MariaDB from $datadir did not answer within ${LOCAL_DB_START_TIMEOUT}s; stopping it." >&2
      local_db_show_log "$datadir"
      kill -KILL "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  echo "Started MariaDB from $datadir on 127.0.0.1:$port (pid $pid)"
}

# local_db_stop DATADIR
local_db_stop() {
  local datadir pid waited=0
  datadir=$(realpath -m "$1")
  if ! pid=$(local_db_running_pid "$datadir"); then
    echo "No MariaDB running from $datadir"
    return 0
  fi
  kill -TERM "$pid"
  while local_db_running_pid "$datadir" >/dev/null; do
    if [ $waited -ge $((LOCAL_DB_STOP_TIMEOUT * 2)) ]; then
      echo "MariaDB (pid $pid) did not stop within ${LOCAL_DB_STOP_TIMEOUT}s; killing it." >&2
      kill -KILL "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  echo "Stopped MariaDB from $datadir (pid $pid)"
}

# local_db_sql DATADIR "SQL" — the SQL goes through standard input, so values
# in it (passwords) never show in the process list.
local_db_sql() {
  printf '%s\n' "$2" | mariadb --no-defaults -S "$(local_db_socket "$(realpath -m "$1")")" -uroot -N -B
}

# mariadbd and its installer refuse to run as root unless told to.
LOCAL_DB_USER_OPTION=()
if [ "$(id -u)" -eq 0 ]; then LOCAL_DB_USER_OPTION=(--user=root); fi

local_db_usage() {
  echo "usage: local-db.sh start DATADIR PORT [MARIADBD_OPTION...] | stop DATADIR | sql DATADIR \"SQL\"" >&2
  exit 2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-}" in
    start) [ $# -ge 3 ] || local_db_usage; shift; local_db_start "$@" ;;
    stop) [ $# -eq 2 ] || local_db_usage; local_db_stop "$2" ;;
    sql) [ $# -eq 3 ] || local_db_usage; local_db_sql "$2" "$3" ;;
    *) local_db_usage ;;
  esac
fi
