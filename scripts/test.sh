#!/usr/bin/env bash
# Builds Tarnwick and runs every test through CTest. The tests start their own sshd and
# keyring on loopback and in temporary folders; nothing of the user's is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
log=build/test-output.log
status=0
ctest --test-dir build --output-on-failure 2>&1 | tee "$log" || status=$?
# The fixture's password, its second keyboard-interactive answer and the test key passphrase
# must never appear in anything the tests printed.
for secret in Fixture-Secret-4711 Fixture-Second-Answer-0815 Fixture-Key-Passphrase-2468; do
    if grep -rqF "$secret" "$log" build/Testing/Temporary/ 2>/dev/null; then
        echo "FAILED: a test secret appears in the test output" >&2
        status=1
    fi
done
exit "$status"
