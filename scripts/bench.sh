#!/usr/bin/env bash
# Builds Tarnwick, then times its uploads and downloads against the OpenSSH sftp client on a
# local test sshd (loopback and a delayed link). Options go to the benchmark, for example:
#   scripts/bench.sh --size-mib 256 --rtt-ms 20 --runs 3
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bench/tarnwick_bench "$@"
