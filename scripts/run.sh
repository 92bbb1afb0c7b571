#!/usr/bin/env bash
# Builds Tarnwick and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/src/app/tarnwick "$@"
