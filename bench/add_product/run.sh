#!/usr/bin/env bash
# Add-product benchmark: one whole addition of a four-part product of about
# 600 MB from orvane-demo-vendor on loopback, beside its two halves alone:
# curl fetching the four parts at once, and our extraction of the four parts
# at once. Prints medians side by side with peak memory and the goals:
#   wall <= 1.15 x max(download alone, extraction alone)
#   peak RSS <= sum of the parts + 64 MiB
# Usage: run.sh RELEASE_BUILD_DIR
#   ORVANE_BENCH_CACHE  where the data set is kept (the extraction benchmark's
#                       four parts are reused when present)
#   ORVANE_BENCH_RUNS   runs per measurement (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:?usage: run.sh RELEASE_BUILD_DIR}")
cache=${ORVANE_BENCH_CACHE:-$HOME/.cache/orvane-bench}
runs=${ORVANE_BENCH_RUNS:-3}
mine=$cache/add_product
mkdir -p "$mine"

cmake --build "$build" --target orvane-add-product-bench orvane-demo-vendor >/dev/null
tool=$build/bench/add_product/orvane-add-product-bench
vendor_bin=$build/tools/demo-vendor/orvane-demo-vendor

# The four deflate parts of the product-like data set, built once.
parts_dir=$cache/extract/work/arc/parts
if ! ls "$parts_dir"/part{1,2,3,4}.zip >/dev/null 2>&1; then
  parts_dir=$mine/work/arc/parts
  if [ ! -f "$mine/work/arc/.complete" ]; then
    bash "$root/bench/extract/make-dataset.sh" "$mine/work" 600
    touch "$mine/work/arc/.complete"
  fi
fi
served=$mine/served
rm -rf "$served" && mkdir -p "$served"
for i in 1 2 3 4; do ln -s "$parts_dir/part$i.zip" "$served/part$i.zip"; done
parts_bytes=$(du -bLc "$served"/*.zip | tail -1 | cut -f1)

"$vendor_bin" --port 0 --catalog-dir "$served" >"$mine/vendor.out" &
vendor_pid=$!
trap 'kill "$vendor_pid" 2>/dev/null || true' EXIT
for _ in $(seq 300); do [ -s "$mine/vendor.out" ] && break; sleep 0.1; done
url=$(head -1 "$mine/vendor.out" | sed -n 's/.*"url":"\([^"]*\)".*/\1/p')
[ -n "$url" ] || { echo "the demo vendor did not start"; exit 1; }

out=$mine/out
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
now() { date +%s.%N; }

ours=() ; ours_rss=() ; curl_t=() ; extract_t=() ; extract_rss=()
for r in $(seq "$runs"); do
  # Each measurement starts from an empty folder with the parts in the page cache.
  rm -rf "$out"; mkdir -p "$out/app"; sync
  lines=$("$tool" add "${url}api/download-info" DEMO-BIG "$out/lib" "$out/app" 2>&1 >/dev/null)
  line=$(echo "$lines" | tail -1)
  echo "  $(echo "$lines" | grep 'progress events')"
  ours+=("$(echo "$line" | field wall_s)"); ours_rss+=("$(echo "$line" | field peak_rss_mib)")

  rm -rf "$out"; mkdir -p "$out"; sync
  t0=$(now)
  curl -s -Z --parallel-max 4 -o /dev/null -o /dev/null -o /dev/null -o /dev/null \
    "${url}parts/big-bundle/1.zip" "${url}parts/big-bundle/2.zip" "${url}parts/big-bundle/3.zip" "${url}parts/big-bundle/4.zip" 2>/dev/null
  curl_t+=("$(echo "$(now) - $t0" | bc)")

  line=$("$tool" extract "$out/x" "$served"/part{1,2,3,4}.zip 2>&1 | tail -1)
  extract_t+=("$(echo "$line" | field wall_s)"); extract_rss+=("$(echo "$line" | field peak_rss_mib)")
  echo "run $r: ours ${ours[-1]} s, curl ${curl_t[-1]} s, extraction ${extract_t[-1]} s"
done
rm -rf "$out"

wall=$(printf '%s\n' "${ours[@]}" | median)
dl=$(printf '%s\n' "${curl_t[@]}" | median)
ex=$(printf '%s\n' "${extract_t[@]}" | median)
rss=$(printf '%s\n' "${ours_rss[@]}" | sort -n | tail -1)
ex_rss=$(printf '%s\n' "${extract_rss[@]}" | sort -n | tail -1)
parts_mib=$(echo "scale=1; $parts_bytes / 1048576" | bc)
echo
echo "four parts: $parts_mib MiB on loopback (median of $runs runs)"
printf '%-34s %10s\n' "our addition, wall" "$wall s" "curl, four parts at once" "$dl s" \
  "our extraction of the four parts" "$ex s" "peak RSS of the addition" "$rss MiB" \
  "peak RSS, extraction alone" "$ex_rss MiB"
awk -v w="$wall" -v d="$dl" -v e="$ex" -v r="$rss" -v p="$parts_mib" 'BEGIN {
  m = d > e ? d : e
  printf "wall / max(download, extraction) = %.2f (goal <= 1.15)\n", w / m
  printf "peak RSS = %.1f MiB, sum of parts + 64 MiB = %.1f MiB (%s)\n", r, p + 64, r <= p + 64 ? "met" : "missed" }'
