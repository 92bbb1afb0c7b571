#!/usr/bin/env bash
# Builds Tarnwick and starts it. With --demo, a throwaway local SSH server is started first
# and its address, port, user and password are printed; it stops when Tarnwick closes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ "${1:-}" = "--demo" ]; then
    shift
    info=$(mktemp)
    build/tests/tarnwick-demo-server >"$info" &
    server=$!
    trap 'kill "$server" 2>/dev/null; rm -f "$info"' EXIT
    for _ in $(seq 100); do grep -q "Host key" "$info" && break; sleep 0.1; done
    cat "$info"
    build/src/app/tarnwick "$@"
else
    exec build/src/app/tarnwick "$@"
fi
