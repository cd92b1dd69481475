#!/usr/bin/env bash
# Installs what the project needs for one purpose, only what is missing:
#   scripts/deps.sh run     building and running the server (scripts/run.sh)
#   scripts/deps.sh test    that, and the test tools (scripts/test.sh, fuzz.sh)
#   scripts/deps.sh cluster that of run, and nginx and Redis (scripts/cluster.sh)
#   scripts/deps.sh bench   that of cluster, and the load tools (bench/)
# apt-get update runs at most once, and only when something has to be installed.
set -euo pipefail

purpose=${1:-test}

RUN_PACKAGES=(
  build-essential cmake pkg-config
  ccache                      # compiler cache for rebuilds
  libboost1.74-dev            # Beast / Asio (header-only)
  libmariadb-dev              # MariaDB Connector/C
  rapidjson-dev               # JSON reading
  libssl-dev                  # HMAC, random bytes
  libcrypt-dev                # bcrypt through libxcrypt
  libhiredis-dev              # Redis client of the chat relay between instances
  prometheus-cpp-dev          # metrics and their /metrics listener (core, pull)
  mariadb-server-core         # the database server binary and its bootstrap tool
  mariadb-client-core         # mariadb command-line client for set-up scripts
  tzdata
)
CLUSTER_PACKAGES=(
  nginx                       # the load balancer in front of several instances
  redis-server                # relays chat between instances
)
TEST_PACKAGES=(
  libgtest-dev                # the test programs
  chromium                    # the browser of the browser tests
  clang-14 libclang-rt-14-dev # sanitizer builds and the fuzz targets (libFuzzer)
  llvm-14                     # llvm-symbolizer: source lines in sanitizer reports
)
BENCH_PACKAGES=(
  wrk                         # load generator
  curl                        # signs up and in through the API
)

case "$purpose" in
  run) wanted=("${RUN_PACKAGES[@]}") ;;
  cluster) wanted=("${RUN_PACKAGES[@]}" "${CLUSTER_PACKAGES[@]}") ;;
  test) wanted=("${RUN_PACKAGES[@]}" "${CLUSTER_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  bench) wanted=("${RUN_PACKAGES[@]}" "${CLUSTER_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: scripts/deps.sh run|cluster|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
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
  # nginx and redis-server start a system-wide service when installed; the
  # project starts its own on ports of its own instead, so while installing,
  # a policy-rc.d that refuses every service start is put in place (unless
  # the machine has one already) and removed afterwards.
  policy=/usr/sbin/policy-rc.d
  placed_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# placed by events-api scripts/deps.sh while installing\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    placed_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  if [ -n "$placed_policy" ]; then $SUDO rm -f "$policy"; fi
  [ "$status" -eq 0 ] || exit "$status"
fi

# From the npm registry at the versions pinned in package-lock.json: the API
# browser's assets for every purpose, the test tools (devDependencies) for
# the tests. Installed only when missing or when the lock file changed;
# package install scripts are never run. The marker of an install with the
# test tools also stands for the assets alone.
cd "$(dirname "$0")/.."
installed_all=node_modules/.installed-lock.json
installed_assets=node_modules/.installed-lock-assets.json
if [ "$purpose" = test ]; then
  if ! cmp -s package-lock.json "$installed_all"; then
    echo "Installing npm packages from package-lock.json"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 SCARF_ANALYTICS=false \
      npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    cp package-lock.json "$installed_all"
  fi
elif ! cmp -s package-lock.json "$installed_all" && ! cmp -s package-lock.json "$installed_assets"; then
  echo "Installing the API browser's assets from package-lock.json"
  SCARF_ANALYTICS=false npm ci --omit=dev --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$installed_assets"
fi
