#!/usr/bin/env bash
# Builds the extraction benchmark in its own Release tree (no sanitizers) and runs it once.
# Arguments are passed on, e.g. --runs 5 --dir /var/tmp --cases small.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LMSETUP_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLMSETUP_SANITIZE=OFF -DLMSETUP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_extract Setup -j2 >/dev/null
exec "$build/bin/bench_extract" "$@"
