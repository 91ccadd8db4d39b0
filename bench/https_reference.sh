# shellcheck shell=bash
# What the HTTPS benchmarks share: the nginx they compare the agent with,
# the CPU time of a set of processes, and wrk's figures read into one line.
# Sourced by api_bench.sh, api_reads_bench.sh and soak.sh.

# nginx_setup DIR LISTEN ROOT LOCATIONS: a P-256 certificate made with
# openssl and DIR/nginx.conf for an nginx in the foreground with two
# workers (one per core), keep-alive that wrk never runs out of, no access
# log, serving ROOT on LISTEN ("address:port") over TLS 1.2 and 1.3 with the
# extra location blocks LOCATIONS. Files it writes stay under DIR. Prints
# what failed and returns 1 on failure.
nginx_setup() {
  local d=$1 listen=$2 root=$3 locations=$4
  mkdir -p "$d/logs" "$d/tmp" || { echo "cannot make $d"; return 1; }
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj /CN=localhost -keyout "$d/key.pem" -out "$d/cert.pem" 2>"$d/openssl.err" ||
    { echo "openssl cannot make a certificate: $(cat "$d/openssl.err")"; return 1; }
  cat >"$d/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 2;
worker_rlimit_nofile 8192;
pid $d/nginx.pid;
error_log $d/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  server_tokens off;
  keepalive_requests 1000000;
  keepalive_timeout 600s;
  open_file_cache max=16 inactive=600s;
  client_body_temp_path $d/tmp/body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  server {
    listen $listen ssl;
    ssl_certificate $d/cert.pem;
    ssl_certificate_key $d/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $root;
    $locations
  }
}
CONF
}

# cpu_ticks PID...: user + system ticks of the processes, summed.
cpu_ticks() {
  local pid total=0 t
  for pid in "$@"; do
    t=$(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}') || return 1
    total=$((total + t))
  done
  echo "$total"
}

# wrk_figures CPU_TICKS HZ < wrk --latency output: one line
# "rps=… p99_us=… cpu_us=… requests=… cpu_s=… errors=… non2xx=…", the
# server's CPU per request from the ticks it used during the run. Fails
# when wrk counted no request.
wrk_figures() {
  awk -v cpu="$1" -v hz="$2" '
    function us(v) {
      if (v ~ /us$/) return v + 0
      if (v ~ /ms$/) return v * 1000
      if (v ~ /m$/) return v * 60e6
      if (v ~ /s$/) return v * 1e6
      return -1
    }
    $1 == "99%" { p99 = us($2) }
    $1 == "Requests/sec:" { rps = $2 }
    / requests in / { requests = $1 }
    /Socket errors:/ { gsub(",", ""); errors = $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END {
      if (requests == 0 || p99 < 0) exit 1
      printf "rps=%.1f p99_us=%.1f cpu_us=%.2f requests=%d cpu_s=%.2f errors=%d non2xx=%d\n",
        rps, p99, cpu / hz / requests * 1e6, requests, cpu / hz, errors, bad
    }'
}
