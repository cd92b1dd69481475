#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# apt-get update runs at most once, and only when something has to be installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  ccache                      # compiler cache for rebuilds
  libboost1.74-dev            # Beast / Asio (header-only)
  libmariadb-dev              # MariaDB Connector/C
  rapidjson-dev               # JSON reading
  libssl-dev                  # HMAC, random bytes
  libcrypt-dev                # bcrypt through libxcrypt
  libgtest-dev                # tests
  mariadb-server-core         # the database server binary and its bootstrap tool
  mariadb-client-core         # mariadb command-line client for set-up scripts
  tzdata
  wrk                         # load generator for bench/
  curl                        # bench/run.sh signs up and in through the API
  chromium                    # the browser of the browser tests
  clang-14 libclang-rt-14-dev # sanitizer builds and the fuzz targets (libFuzzer)
  llvm-14                     # llvm-symbolizer: source lines in sanitizer reports
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node and npm for the npm packages below: Debian's, unless a node with npm
# is installed already.
if ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The API browser's assets and the browser-test driver, from the npm registry
# at the versions pinned in package-lock.json. Installed only when missing or
# when the lock file changed; package install scripts are never run.
cd "$(dirname "$0")/.."
if ! cmp -s package-lock.json node_modules/.installed-lock.json; then
  echo "Installing npm packages from package-lock.json"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 SCARF_ANALYTICS=false \
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
fi
