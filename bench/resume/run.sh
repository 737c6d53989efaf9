#!/usr/bin/env bash
# Downloads that are killed and started again: one package (256 MiB by
# default) from a loopback nginx over TLS, fetched by the launcher's transfer
# engine (resume_fetch), by `curl -C -` and by `aria2c -c`. Each tool is
# killed with SIGKILL at the same random points (a byte count that its file
# on disk has reached, one kill per round) and then started again to finish
# the file. Reported per tool: how many final files have the right SHA-256,
# and per kill the bytes fetched again beyond what was on disk (the size on
# disk after the kill minus where the next request asked to start, from
# nginx's log), median and worst; and the median time of a round.
#
#   bench/resume/run.sh [build-dir] [kills] [package MiB]
#
# The build dir needs the resume_fetch target (configure with
# -DVELORIN_BUILD_BENCH=ON, Release for comparable times; default:
# build-bench beside this checkout). Needs nginx, curl, aria2c, openssl and
# python3. The files go under $TMPDIR (or /tmp) and are removed at the end.
# On a machine shared with other builds, hold their lock for the whole run:
#   flock /tmp/velorin-build.lock bench/resume/run.sh build-bench 20
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
kills=${2:-20}
mib=${3:-256}
fetch=$build/bench/resume/resume_fetch
[[ -x $fetch ]] || { echo "missing $fetch: build the resume_fetch target" >&2; exit 1; }
for tool in nginx curl aria2c openssl python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" 2>/dev/null ||
  echo "note: $build is not a Release build; the times are not comparable" >&2

tmp=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$tmp/velorin-resume-bench-XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch"/{www,work,logs,tmp}

# a CA and a server certificate for 127.0.0.1
(
  cd "$scratch"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
    -days 2 -subj "/CN=resume bench CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' > server.ext
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj "/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null
)

# the package, and a name of its own for each tool, so that nginx's log
# tells them apart
head -c $((mib << 20)) /dev/urandom > "$scratch/www/package.bin"
sha=$(sha256sum "$scratch/www/package.bin" | cut -d' ' -f1)
size=$((mib << 20))
for tool in launcher curl aria2c; do ln -s package.bin "$scratch/www/$tool.bin"; done

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$scratch/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $scratch/logs/nginx.pid;
error_log $scratch/logs/error.log warn;
events { worker_connections 64; }
http {
  log_format ranges '\$uri \$status "\$http_range" \$body_bytes_sent';
  access_log $scratch/logs/access.log ranges;
  default_type application/octet-stream;
  sendfile on;
  client_body_temp_path $scratch/tmp/body;
  proxy_temp_path $scratch/tmp/proxy;
  fastcgi_temp_path $scratch/tmp/fastcgi;
  uwsgi_temp_path $scratch/tmp/uwsgi;
  scgi_temp_path $scratch/tmp/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $scratch/server.pem;
    ssl_certificate_key $scratch/server.key;
    root $scratch/www;
  }
}
CONF
nginx -p "$scratch/" -c "$scratch/nginx.conf" -e "$scratch/logs/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done

# the same kill points for every tool
mapfile -t points < <(python3 -c "
import random
r = random.Random(${VELORIN_BENCH_SEED:-2026})
for _ in range($kills): print(r.randrange(1, $size))")

url=https://127.0.0.1:$port
work=$scratch/work
command_of() { # tool -> the command that fetches (and continues) its file
  case $1 in
    launcher) echo "$fetch $url/launcher.bin $work/launcher.bin $scratch/ca.pem $sha" ;;
    curl) echo "curl -sS --http1.1 --cacert $scratch/ca.pem -C - -o $work/curl.bin $url/curl.bin" ;;
    aria2c) echo "aria2c -q -c -x1 -s1 --file-allocation=none --auto-file-renaming=false --allow-overwrite=false" \
      "--ca-certificate=$scratch/ca.pem -d $work -o aria2c.bin $url/aria2c.bin" ;;
  esac
}
part_of() { # tool -> the file that grows while it fetches
  case $1 in
    launcher) echo "$work/launcher.bin.temp" ;;
    *) echo "$work/$1.bin" ;;
  esac
}

printf 'resume after kill -9: %d MiB over TLS from loopback nginx, %d kills per tool (seed %s)\n' \
  "$mib" "$kills" "${VELORIN_BENCH_SEED:-2026}"
printf '%-9s %9s %22s %22s %12s\n' tool "sha ok" "refetched median B" "refetched worst B" "round s"
for tool in launcher curl aria2c; do
  ok=0
  refetched=()
  times=()
  for point in "${points[@]}"; do
    rm -rf "$work" && mkdir -p "$work"
    start=$(date +%s.%N)
    read -r how on_disk rest < <(python3 "$here/kill_at.py" "$(part_of "$tool")" "$point" $(command_of "$tool"))
    [[ $how == ended ]] && on_disk=$rest
    # shellcheck disable=SC2046
    $(command_of "$tool") > "$scratch/logs/$tool.out" 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(python3 -c "print(f'{$end - $start:.2f}')")")
    [[ -f $work/$tool.bin ]] && [[ $(sha256sum "$work/$tool.bin" | cut -d' ' -f1) == "$sha" ]] && ok=$((ok + 1))
    # where the second request started: its Range, else 0
    asked=$(grep "^/$tool.bin " "$scratch/logs/access.log" | tail -1 | sed -n 's/.*"bytes=\([0-9]*\)-.*/\1/p')
    refetched+=($((on_disk - ${asked:-0})))
  done
  stats=$(printf '%s\n' "${refetched[@]}" | sort -n | python3 -c '
import statistics, sys
v = [int(x) for x in sys.stdin]
print(int(statistics.median(v)), max(v))')
  round=$(printf '%s\n' "${times[@]}" | python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.stdin))')
  printf '%-9s %6d/%-2d %22s %22s %12.2f\n' "$tool" "$ok" "$kills" "${stats% *}" "${stats#* }" "$round"
  printf '  per kill (on disk - asked from): %s\n' "${refetched[*]}"
done
