#!/usr/bin/env bash
# orvane-demo-vendor as a program: the address line first, the services on
# that address, CORS on every answer, exit status 0 on SIGTERM.
set -euo pipefail
vendor=$1
out=$(mktemp)
trap 'rm -f "$out"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true' EXIT
"$vendor" --port 0 --latest-version 9.9.9 >"$out" &
pid=$!
for _ in $(seq 600); do [ -s "$out" ] && break; sleep 0.1; done
url=$(head -1 "$out" | sed -n 's/^{"url":"\(http:\/\/127\.0\.0\.1:[0-9]*\/\)"}$/\1/p')
[ -n "$url" ] || { echo "no address line: $(head -1 "$out")"; exit 1; }
check() { echo "$2" | grep -q -- "$3" || { echo "$1: expected $3 in: $2"; exit 1; }; }
check version "$(curl -s "${url}api/latest-version")" '{"version":"9.9.9"}'
check products "$(curl -s "${url}api/product-info?key=DEMO-TWO-PRODUCTS")" '"tape-saturator"'
check unknown "$(curl -s "${url}api/product-info?key=nope")" '{"products":{}}'
check cors "$(curl -si "${url}shop")" 'Access-Control-Allow-Origin: \*'
check refused "$(curl -s -o /dev/null -w '%{http_code}' "${url}api/download-info?key=nope")" 401
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || { echo "exit status $status after SIGTERM"; exit 1; }
echo ok
