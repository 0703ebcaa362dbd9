#!/usr/bin/env bash
# Extraction benchmark: our extractor against `unzip -qo`, `bsdtar -xf` and
# `7z x` on the product-like data set, extracting to an ext4 folder.
# Usage: run.sh RELEASE_BUILD_DIR
#   ORVANE_BENCH_CACHE  where the data set and archives are kept (built once)
#   ORVANE_BENCH_RUNS   runs per command (default 5; 3 for bzip2, LZMA, xz)
#   ORVANE_BENCH_ONLY   space-separated archive names to limit the run to
# Prints each tool's median, the ratio of the fastest stock tool to ours
# (above 1: we are faster) beside the goal, and peak memory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: run.sh RELEASE_BUILD_DIR}")
cache=${ORVANE_BENCH_CACHE:-$HOME/.cache/orvane-bench}/extract
runs=${ORVANE_BENCH_RUNS:-5}
tool=$build/bench/extract/orvane-extract-bench
work=$cache/work
out=$cache/out
results=$cache/results
mkdir -p "$cache" "$results"

cmake --build "$build" --target orvane-extract-bench >/dev/null

# The data set and the archives the stock tools write, once.
if [ ! -f "$work/arc/.complete" ]; then
  bash "$here/make-dataset.sh" "$work" 600
  touch "$work/arc/.complete"
fi
# The methods only our writer makes are packed when first needed (level 1
# for LZMA and xz keeps packing short; decoding speed barely depends on it).
pack_if_missing() {
  local level
  case "$1" in zstd) level=3 ;; xz|lzma) level=1 ;; *) return 0 ;; esac
  if [ ! -f "$work/arc/$1.zip" ]; then
    echo "== packing $1.zip with our writer"
    "$tool" pack "$1" "$level" "$work/data" "$work/arc/$1.zip.tmp"
    mv "$work/arc/$1.zip.tmp" "$work/arc/$1.zip"
  fi
}

parts=("$work"/arc/parts/part{1,2,3,4}.zip)
at_once() {  # at_once 'command with {}' : one process per part, all at once
  local cmds=""
  for p in "${parts[@]}"; do cmds+="${1//\{\}/$p} & "; done
  echo "mkdir -p $out && { ${cmds} wait; }"
}
command_for() {  # command_for TOOL ARCHIVE_NAME
  local zip=$work/arc/$2.zip
  case "$1:$2" in
    ours:parts) echo "$tool extract $out ${parts[*]}" ;;
    unzip:parts) at_once "unzip -qo {} -d $out" ;;
    bsdtar:parts) at_once "bsdtar -xf {} -C $out" ;;
    7z:parts) at_once "7z x -y -bd -o$out {} >/dev/null" ;;
    ours:*) echo "$tool extract $out $zip" ;;
    unzip:*) echo "unzip -qo $zip -d $out" ;;
    bsdtar:*) echo "mkdir -p $out && bsdtar -xf $zip -C $out" ;;
    7z:*) echo "7z x -y -bd -o$out $zip >/dev/null" ;;
    7z1:*) echo "7z x -mmt1 -y -bd -o$out $zip >/dev/null" ;;
  esac
}
goal_for() {
  case "$1" in
    deflate) echo "fastest/ours >= 1.5" ;;
    deflate64) echo "7z/ours >= 1.3" ;;
    store) echo "bsdtar/ours >= 0.91" ;;
    parts) echo "bsdtar/ours >= 1.5" ;;
    *) echo "fastest 1-thread/ours >= 1.0" ;;
  esac
}

files_expected=$(find "$work/data" -type f | wc -l)
names=${ORVANE_BENCH_ONLY:-"deflate deflate64 parts store zstd xz lzma bzip2"}
summary=$results/summary.txt
: >"$summary"
for name in $names; do
  pack_if_missing "$name"
  tools="ours unzip bsdtar 7z"
  [ "$name" = bzip2 ] && tools="$tools 7z1"
  n=$runs
  case "$name" in bzip2|lzma|xz) n=$(( runs < 3 ? runs : 3 )) ;; esac
  args=()
  usable=""
  rss=""
  for t in $tools; do
    # One untimed run per tool under GNU time: it warms the cache, gives the
    # peak RSS and tells whether the tool reads this archive at all.
    rm -rf "$out"
    if /usr/bin/time -o "$results/rss" -f '%M' bash -c "$(command_for "$t" "$name")" >/dev/null 2>&1 \
       && [ "$(find "$out" -type f | wc -l)" -eq "$files_expected" ]; then
      usable+=" $t"
      rss+=" $t=$(tail -1 "$results/rss")KiB"
      args+=(-n "$t" "$(command_for "$t" "$name")")
    else
      echo "$name: $t cannot extract it" >>"$summary"
    fi
  done
  echo "== $name ($n runs each:$usable)"
  hyperfine --style basic --runs "$n" --prepare "rm -rf $out" --export-csv "$results/$name.csv" "${args[@]}" >"$results/$name.log" 2>&1 \
    || { cat "$results/$name.log"; exit 1; }

  # What the extraction uses beyond the archive buffers.
  rm -rf "$out"
  anon=$(ORVANE_BENCH_MEMORY=1 bash -c "$(command_for ours "$name")" | sed -n 's/peak anonymous memory: //p')

  # Wall-clock medians, and CPU time (user + system, mean), which a busy
  # machine disturbs less.
  awk -F, -v name="$name" -v goal="$(goal_for "$name")" -v rss="$rss" -v anon="$anon" '
    NR > 1 { gsub(/"/, ""); med[$1] = $4; cpu[$1] = $5 + $6 }
    END {
      best = ""; best1 = ""
      for (t in med) if (t != "ours") {
        if (best == "" || med[t] < med[best]) best = t
        if (t != "7z" || name != "bzip2") if (best1 == "" || med[t] < med[best1]) best1 = t
      }
      line = sprintf("%-10s ours %6.2fs", name, med["ours"])
      for (t in med) if (t != "ours") line = line sprintf("  %s %6.2fs (%.2fx)", t, med[t], med[t] / med["ours"])
      print line
      line = sprintf("%-10s cpu: ours %6.2fs", "", cpu["ours"])
      for (t in cpu) if (t != "ours") line = line sprintf("  %s %6.2fs (%.2fx)", t, cpu[t], cpu[t] / cpu["ours"])
      print line
      printf "%-10s fastest other: %s, %.2fx; fastest single-threaded: %s, %.2fx; goal %s\n", "", best, med[best] / med["ours"], best1, med[best1] / med["ours"], goal
      printf "%-10s peak RSS:%s; ours anonymous: %s\n", "", rss, anon
    }' "$results/$name.csv" | tee -a "$summary"
done
rm -rf "$out"
echo
echo "== summary (medians; ratio = tool time / our time)"
cat "$summary"
