#!/usr/bin/env bash
# Builds only what Tarnwick needs to run (not the tests or the benchmark) and starts it. With
# --demo, a throwaway local SSH server with a few folders and files is started first and its
# address, port, user and password are printed; it stops when Tarnwick closes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(tarnwick)
if [ "${1:-}" = "--demo" ]; then
    targets+=(tarnwick-demo-server)
fi
cmake --build build -j"$(nproc)" --target "${targets[@]}"
if [ "${1:-}" = "--demo" ]; then
    shift
    info=$(mktemp)
    build/tests/tarnwick-demo-server >"$info" &
    server=$!
    # The server goes with the script, however it ends.
    trap 'kill "$server" 2>/dev/null; rm -f "$info"' EXIT
    trap 'exit 130' INT TERM HUP
    for _ in $(seq 300); do grep -q "uploaded to" "$info" && break; sleep 0.1; done
    cat "$info"
    build/src/app/tarnwick "$@"
else
    exec build/src/app/tarnwick "$@"
fi
