#!/usr/bin/env bash
# Small shell steps shared by the project's scripts; sourced, never run.

# N random bytes from the system, as 2N lowercase hex digits.
random_hex() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# True when something listens on TCP port PORT of this machine.
port_in_use() {
  if command -v ss >/dev/null; then
    [ -n "$(ss -Hltn "sport = :$1")" ]
  else
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
  fi
}

# Prints a TCP port that nothing listens on, or fails with a message.
free_port() {
  local port tries
  for tries in $(seq 100); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40001))
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  echo "No free TCP port found after $tries tries" >&2
  return 1
}
