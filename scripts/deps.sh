#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# apt-get update runs at most once, and only when something has to be installed.
# Usage: deps.sh [--production]
#   --production  of the npm packages, only those the server serves (run.sh);
#                 without it also the test tools (test.sh).
set -euo pipefail

npm_set=all
if [ "${1:-}" = "--production" ]; then
  npm_set=production
fi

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

# From the npm registry, at the versions pinned in package-lock.json: the API
# browser's assets (the production dependencies), and for the tests the
# browser-test driver and the OpenAPI validator, linter and validating proxy
# (the development ones). Installed only when missing, when the lock file
# changed, or when the tests need what a production install left out; package
# install scripts are never run.
cd "$(dirname "$0")/.."
installed_set=$(cat node_modules/.installed-set 2>/dev/null || true)
if ! cmp -s package-lock.json node_modules/.installed-lock.json ||
  { [ "$npm_set" = all ] && [ "$installed_set" != all ]; }; then
  echo "Installing npm packages from package-lock.json ($npm_set)"
  omit=()
  [ "$npm_set" = production ] && omit=(--omit=dev)
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 SCARF_ANALYTICS=false \
    npm ci "${omit[@]}" --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock.json
  echo "$npm_set" >node_modules/.installed-set
fi
