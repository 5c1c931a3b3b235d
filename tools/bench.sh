#!/usr/bin/env bash
# Times namswap against the programs that bound its work, on an image with a full directory
# of each kind: 144 entries in 18 directory sectors on D64 and D71, 296 in 37 on D81.
#
#   list/cat      namswap -list img              against  cat img >/dev/null
#   run/cp+sync   namswap -nice -from 160 -to 32 img out  against  cp img out && sync out
#   run/cp        the same run                   against  cp img out (no flush to disk)
#   list/cc1541   namswap -list img              against  cc1541 -m -U 1 img
#
# Each pair is timed side by side in one hyperfine call; a ratio is the median time of
# namswap's command over the median of the other (below 1: namswap took less time). Commands
# are started without a shell (their output goes to /dev/null), except the pair with
# "cp && sync", which needs one on both sides: hyperfine takes the time of starting the shell
# off again, but a millisecond measured through a shell varies more. The peak memory of a run
# and of a listing comes from /usr/bin/time -v. Nothing here judges the figures: they depend
# on the machine, its file system and its load.
#
# Usage: tools/bench.sh [namswap binary]       (default build/namswap; `make bench` builds it)
# Environment: RUNS (default 101), the timed runs of each command, and WARMUP (10) before
# each; BENCH_DIR, the folder to make the images in (default the system's temporary folder:
# its file system decides what a flush costs); BENCH_JSON, a folder to keep hyperfine's JSON
# exports in.
set -euo pipefail

tool=${1:-build/namswap}
runs=${RUNS:-101}
warmup=${WARMUP:-10}

missing() {
  echo "bench: $1 not found; install it (apt-get install $2) and run again." >&2
  exit 1
}
command -v hyperfine >/dev/null || missing hyperfine hyperfine
command -v cc1541 >/dev/null || missing cc1541 cc1541
[ -x /usr/bin/time ] || missing /usr/bin/time time
if [ ! -x "$tool" ]; then
  echo "bench: no namswap binary at '$tool'; build it first (make build)." >&2
  exit 1
fi
tool=$(realpath "$tool")

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/namswap-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/hyperfine.log

# One block of file data, written under every name of the directory.
printf 'namswap bench\n' >"$work/data"

# make_image FILE ENTRIES [cc1541 options]: a fresh image holding ENTRIES one-block files.
make_image() {
  local image=$1 entries=$2
  shift 2
  local files=()
  for ((i = 1; i <= entries; i++)); do files+=(-f "file $i" -w "$work/data"); done
  # -m: names this many are bound to share a hash of Krill's loader, which is no concern here.
  cc1541 -q -m "$@" -n "namswap bench" "${files[@]}" "$image" >/dev/null
}

# times_of JSON PLACE: the times of the commands at even (PLACE 0) or odd (1) places of a
# hyperfine JSON export, one a line.
times_of() {
  awk -v want="$2" '
    /"command":/ { n += 1 }
    /"times": \[/ { in_times = 1; next }
    in_times && /\]/ { in_times = 0; next }
    in_times && (n - 1) % 2 == want { gsub(/[ ,]/, ""); print }
  ' "$1"
}

median() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# pair NAME COMMAND OTHER [hyperfine options]: the ratio of the medians of COMMAND and OTHER
# to $last_ratio, the median of COMMAND in milliseconds to $last_ms. One hyperfine call times
# them in two rounds, COMMAND OTHER COMMAND OTHER, so that a machine that gets slower or
# faster during the call weighs on both alike.
pair() {
  local name=$1 command=$2 other=$3
  shift 3
  local json=$work/$name.json
  hyperfine --warmup "$warmup" --runs $(((runs + 1) / 2)) --export-json "$json" "$@" \
    "$command" "$other" "$command" "$other" >>"$log" 2>&1 || {
    cat "$log" >&2
    echo "bench: hyperfine failed on $name." >&2
    exit 1
  }
  [ -z "${BENCH_JSON:-}" ] || { mkdir -p "$BENCH_JSON" && cp "$json" "$BENCH_JSON/"; }
  local a b
  a=$(times_of "$json" 0 | median)
  b=$(times_of "$json" 1 | median)
  last_ms=$(awk -v a="$a" 'BEGIN { printf "%.2f", a * 1000 }')
  last_ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
}

# peak_kib COMMAND...: the maximum resident set size of one run, in KiB.
peak_kib() {
  /usr/bin/time -v -o "$work/time.txt" "$@" </dev/null >/dev/null 2>&1
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
}

# bench_kind LABEL FILE: one line of the table for the image FILE.
bench_kind() {
  local label=$1 image=$2
  local out=$work/out.${image##*.} copy=$work/copy.${image##*.}
  local size_kib=$(($(stat -c %s "$image") / 1024))
  if ! "$tool" -list "$image" >/dev/null 2>"$work/refused.txt"; then
    printf '%-22s  namswap refused it: %s\n' "$label" "$(head -n 1 "$work/refused.txt")"
    return
  fi
  local q_tool q_image q_out q_copy
  q_tool=$(printf %q "$tool")
  q_image=$(printf %q "$image")
  q_out=$(printf %q "$out")
  q_copy=$(printf %q "$copy")
  local list="$q_tool -list $q_image"
  local run="$q_tool -nice -from 160 -to 32 $q_image $q_out"
  local base=${label//[^A-Za-z0-9]/_}

  pair "$base-list-cat" "$list" "cat $q_image" -N
  local list_ms=$last_ms list_cat=$last_ratio
  # The run's destination is removed before every timing, so no question is asked.
  pair "$base-run-cp-sync" "$run" "cp $q_image $q_copy && sync $q_copy" \
    --prepare "rm -f $q_out $q_copy"
  local run_ms=$last_ms run_sync=$last_ratio
  pair "$base-run-cp" "$run" "cp $q_image $q_copy" -N --prepare "rm -f $q_out $q_copy"
  local run_cp=$last_ratio
  pair "$base-list-cc1541" "$list" "cc1541 -m -U 1 $q_image" -N
  local list_cc=$last_ratio

  rm -f "$out"
  local run_peak list_peak
  run_peak=$(peak_kib "$tool" -nice -from 160 -to 32 "$image" "$out")
  list_peak=$(peak_kib "$tool" -list "$image")
  printf '%-22s %8s %8s %8s %11s %6s %11s %7s %8s %9s\n' "$label" "$list_ms" "$list_cat" \
    "$run_ms" "$run_sync" "$run_cp" "$list_cc" "$size_kib" "$run_peak" "$list_peak"
}

make_image "$work/d64-35.d64" 144
make_image "$work/d64-40.d64" 144 -4
# A 35-track image with its error information block: one byte a sector, 1 for "no error",
# as many as the 256-byte sectors of the image cc1541 made.
cp "$work/d64-35.d64" "$work/d64-35-errors.d64"
head -c $(($(stat -c %s "$work/d64-35.d64") / 256)) /dev/zero | tr '\0' '\1' \
  >>"$work/d64-35-errors.d64"
make_image "$work/d71.d71" 144
make_image "$work/d81.d81" 296
# The images on disk before the first timing, not written back during it.
sync

linkage=$({ file -b "$tool" 2>/dev/null || true; } | grep -o -E '(statically|dynamically) linked' ||
  echo 'linkage not known')
echo "namswap: $tool ($linkage)"
echo "$(hyperfine --version), $warmup warm-up and $(((runs + 1) / 2 * 2)) timed runs per command;" \
  "images in $(dirname "$work") ($(stat -f -c %T "$work"))"
echo "ratios of medians (namswap / other); times in ms; sizes and peak resident memory in KiB"
echo
printf '%-22s %8s %8s %8s %11s %6s %11s %7s %8s %9s\n' kind "list ms" list/cat "run ms" \
  run/cp+sync run/cp list/cc1541 image "run peak" "list peak"
bench_kind "D64, 35 tracks" "$work/d64-35.d64"
bench_kind "D64, 40 tracks" "$work/d64-40.d64"
bench_kind "D64, 35 + error bytes" "$work/d64-35-errors.d64"
bench_kind "D71" "$work/d71.d71"
bench_kind "D81" "$work/d81.d81"
