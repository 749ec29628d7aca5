#!/usr/bin/env bash
# Builds the download benchmark in its own Release tree (no sanitizers) and runs it once.
# Arguments are passed on, e.g. --runs 5 --size-mib 1024 --dir /var/tmp --server python.
#
# As root it runs inside the sandbox (tests/support/sandbox), where a test certificate
# authority made here is added to the system's trusted certificates the way an administrator
# adds one (update-ca-certificates), so that the HTTPS row verifies the server as a user's
# system would; the trust goes with the sandbox. Its files go to the build tree, which the
# sandbox leaves on disk. As another user the HTTPS row is left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LMSETUP_BENCH_BUILD:-$root/build-bench}"

if [ "${LMSETUP_SANDBOX:-}" != 1 ]; then
    if [ -z "${LMSETUP_SANDBOX:-}" ]; then
        bash "$root/scripts/setup-deps"
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLMSETUP_SANITIZE=OFF -DLMSETUP_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build" --target bench_download -j2 >/dev/null
        if [ "$(id -u)" -eq 0 ]; then
            LMSETUP_BENCH_BUILD="$build" exec sh "$root/tests/support/sandbox/enter.sh" bash "$0" "$@"
        fi
    else
        echo "no sandbox ($LMSETUP_SANDBOX): HTTPS left out" >&2
    fi
    exec "$build/bin/bench_download" "$@"
fi

tls="$(mktemp -d)"
trap 'rm -rf "$tls"' EXIT
(
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 \
        -subj "/CN=Setup benchmark test authority" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
        -extfile ext 2>/dev/null
)
mkdir -p /usr/local/share/ca-certificates
cp "$tls/ca.crt" /usr/local/share/ca-certificates/lmsetup-bench-authority.crt
update-ca-certificates >/dev/null 2>&1
mkdir -p "$build/bench-tmp"
"$build/bin/bench_download" --dir "$build/bench-tmp" --tls-cert "$tls/server.crt" --tls-key "$tls/server.key" "$@"
