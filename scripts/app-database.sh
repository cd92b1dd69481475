#!/usr/bin/env bash
# The project's own MariaDB and secrets as the server's scripts use them
# (scripts/run.sh, scripts/cluster.sh); sourced, never run, after
# scripts/common.sh and scripts/local-db.sh, with `root` set to the
# repository's top directory.

# Prints the secret kept in FILE, making it (readable by the owner only) on first use.
kept_secret() {
  local file=$1
  if [ ! -s "$file" ]; then
    (umask 077 && random_hex 32 >"$file")
  fi
  chmod 600 "$file"
  cat "$file"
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
