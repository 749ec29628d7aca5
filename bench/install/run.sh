#!/usr/bin/env bash
# A whole unattended Linux install of Tandem from a sample server with one large package,
# served by nginx on loopback inside the sandbox, against curl of the same files followed by
# unzip of the archives. Runs alternate, ours first; the result is the ratio of the median
# wall-clock times (ours / curl + unzip) and the peak resident memory of the install (its
# largest process, extraction step included). Builds a Release tree (no sanitizers) first.
#
#   bench/install/run.sh [--runs 5] [--large-mib 450] [--program PATH] [--no-manifest]
#
# --program installs with another build of the program (an earlier one, to compare);
# --no-manifest serves no SHA256SUMS, to see what checking the packages costs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${LMSETUP_BENCH_BUILD:-$root/build-bench}"
runs=5
large=450
program=
manifest=1

if [ "${LMSETUP_SANDBOX:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || { echo "needs root (the install runs inside the sandbox)" >&2; exit 1; }
    bash "$root/scripts/setup-deps"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLMSETUP_SANITIZE=OFF -DLMSETUP_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target Setup make-sample-server -j2 >/dev/null
    LMSETUP_BENCH_BUILD="$build" exec sh "$root/tests/support/sandbox/enter.sh" bash "$0" "$@"
fi

while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --large-mib) large="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --no-manifest) manifest=0; shift ;;
    *) echo "unknown argument $1" >&2; exit 1 ;;
    esac
done
program="${program:-$build/bin/Setup}"

work="$(mktemp -d /var/tmp/bench_install-XXXXXX)"
chmod 755 "$work" # nginx workers read the server tree
trap 'kill "$(cat "$work/nginx/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/bin/make-sample-server" "$work/srv" --setup-binary "$program" --large "Lin/Tandem.zip=$large" >/dev/null
[ "$manifest" = 1 ] || rm -f "$work/srv/Setup_install/SHA256SUMS"
mkdir -p "$work/bin" "$work/cwd" "$work/nginx/tmp" "$work/ref"
cp "$program" "$work/bin/Setup_lumivane"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  sendfile on; tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp; proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp; uwsgi_temp_path $work/nginx/tmp; scgi_temp_path $work/nginx/tmp;
  server { listen 127.0.0.1:$port; root $work/srv; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
url="http://127.0.0.1:$port/Setup_install/"
export LMSETUP_SERVER_URL="$url" LMSETUP_MIRROR_URL="$url"

# What the install leaves is removed between runs, so each run installs afresh.
clean() {
    rm -rf /usr/local/bin/Lumivane /usr/local/lib/Qt /usr/local/Lumivane.log /usr/share/doc/Lumivane \
        /usr/share/applications/tandem.desktop /usr/bin/Tandem.sh /usr/local/lminstall.log \
        /usr/local/lib/libftd2xx.* /usr/local/lib/libusb-0.1.* /etc/udev/rules.d/99-usb.rules \
        "$work/ref"/* /tmp/LmSetupTemp*
    sync
}

ours() {
    clean
    (cd "$work/cwd" && /usr/bin/time -f '%e %M' -o "$work/ours.time" "$work/bin/Setup_lumivane" Tandem >/dev/null)
    cat "$work/ours.time"
}

# The files the install fetched (GET requests of its first run), fetched by curl one after
# another, then every archive among them unpacked by unzip.
reference() {
    clean
    local start end
    start=$(date +%s.%N)
    while read -r path; do
        curl -s -f -o "$work/ref/$(basename "$path")" "http://127.0.0.1:$port$path"
    done <"$work/files"
    for zip in "$work/ref"/*.zip; do
        unzip -o -q "$zip" -d "$work/ref/out" </dev/null || true
    done
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.3f\n", $2 - $1}'
}

ours >/dev/null # warm-up, and the list of files an install fetches
grep '"GET ' "$work/nginx/access.log" | awk '{print $7}' | sort -u >"$work/files"
echo "install of Tandem with Lin/Tandem.zip of $large MiB: $(wc -l <"$work/files") files"

o=() r=() peak=0
for ((i = 0; i < runs; i++)); do
    read -r t m < <(ours)
    o+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
    r+=("$(reference)")
    echo "run $((i + 1)): install ${o[-1]} s, curl + unzip ${r[-1]} s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
mo=$(median "${o[@]}")
mr=$(median "${r[@]}")
echo "median: install $mo s, curl + unzip $mr s, ratio $(awk -v a="$mo" -v b="$mr" 'BEGIN {printf "%.2f", a / b}')x"
echo "peak memory of the install (largest process): $((peak / 1024)) MiB"
