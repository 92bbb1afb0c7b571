#!/usr/bin/env bash
# Builds Tarnwick and runs every test through CTest. The tests start their own sshd and
# keyring on loopback and in temporary folders; nothing of the user's is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
log=build/test-output.log
status=0
ctest --test-dir build --output-on-failure 2>&1 | tee "$log" || status=$?
# The fixture's password must never appear in anything the tests printed.
if grep -rqF "Fixture-Secret-4711" "$log" build/Testing/Temporary/ 2>/dev/null; then
    echo "FAILED: the test password appears in the test output" >&2
    status=1
fi
exit "$status"
