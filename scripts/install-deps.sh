#!/usr/bin/env bash
# Installs what building, testing and benchmarking need, from Debian's packages.
set -euo pipefail

packages=(
    build-essential cmake pkg-config g++ clang-format
    libcurl4-openssl-dev rapidjson-dev libpq-dev libssl-dev libicu-dev
    libcpp-httplib-dev libsqlite3-dev libgtest-dev libbenchmark-dev libboost-dev python3
)
for extra in "$@"; do
    case $extra in
    --with-postgres) packages+=(postgresql postgresql-contrib) ;;
    --with-bench) packages+=(postgresql postgresql-contrib hyperfine time wrk python3) ;;
    # The fuzz build's compiler, libc++ and the libFuzzer and sanitizer runtimes.
    --with-fuzz) packages+=(clang-22 libc++-22-dev libc++abi-22-dev libclang-rt-22-dev) ;;
    *)
        echo "usage: $0 [--with-postgres] [--with-bench] [--with-fuzz]" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y "${missing[@]}"; then
    $SUDO apt-get update
    $SUDO apt-get install -y "${missing[@]}"
fi
