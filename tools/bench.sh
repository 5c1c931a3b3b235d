#!/usr/bin/env bash
# Times namswap against floors, the least a program started afresh can do for the same
# promise, on an image with a full directory of each kind: 144 entries in 18 directory sectors
# on D64 and D71, 296 in 37 on D81. The floors are namswap_floor (tools/namswap_floor.cpp),
# static as the tool is, so one process start stands against one; cat, cp and cc1541 stay in
# the table as programs a user knows.
#
#   list/read     namswap -list img                        against  namswap_floor read img
#                 (the whole file read through one 128 KiB buffer)
#   list/cat      the same listing                         against  cat img
#   list/cc1541   the same listing                         against  cc1541 -m -U 1 img
#   run/copy      namswap -nice -from 160 -to 32 img out   against  namswap_floor copy img out
#                 (copied in the kernel, the file and its folder flushed: the run's promise)
#   run/cp        the same run                             against  cp img out (no flush)
#
# The commands of a row's listing, and those of its run, are timed together in one hyperfine
# call, without a shell (-N), in two rounds (A B C A B C), so that a machine that gets slower
# or faster during the call weighs on all alike; a ratio is the median time of namswap's
# command over the median of the other (below 1: namswap took less time). Peak resident memory
# (/usr/bin/time -v) is the median of five runs, for a listing and a run of each kind and for
# `namswap --version`, the least the tool holds.
#
# The targets below the table are printed as met or not met; nothing else is judged, and this
# is no test: the figures depend on the machine, its file system and its load.
#   -list        at most 0.60 times cat
#   a run        at most 1.15 times the durable-copy floor
#   and against the floors alone: -list at most 1.10 times the read floor, a run at most 1.10
#   times the durable-copy floor
#   peak memory  of a listing and of a run, at most 800 KiB (the code a single run executes is
#                put together at the link, so a listing holds more than `--version`: its code)
# Where the machine can loop-mount an XFS with reflinks (root, xfsprogs, the kernel's xfs), a
# D81 run is timed there as well, against the copy floor on that file system and, given
# BENCH_BASELINE, against that other build of namswap: at most 0.60 times it.
#
#
# Collections, in place: namswap -nice -inplace FOLDER on 1,000 D64 images, and on 100 D81 and
# 100 gzipped D64 images, against a shell loop of single runs (namswap -nice -yes img img for
# each) and against namswap_floor inplace FOLDER (each image copied in the kernel under a new
# name, one syncfs, then the names and one flush of the folder). Every run starts on a fresh
# folder of hard links to images already on disk, so no run pays for another's writes. Targets
# for the 1,000 D64 images: at most 0.20 times the loop and 1.5 times the floor. A row is left
# out, saying why, when this namswap has no collection mode or reads no gzip. Then 100 D64
# images each alone in a zip archive, in place, against the same 100 unzipped.
#
# The gzip collections are judged against that floor, which copies the gzip files without
# inflating them: at most 3 times it on the full-directory images, 5 times on real files.
#
# gzip: images of real files (the repository's own sources, documents and binaries, cut into
# pieces of at most 32 KiB, written with cc1541, a different choice on each image) deflated at
# every libdeflate level and at zlib's default by namswap_deflate_levels, the size against the
# time, which is what the level the tool writes at was chosen by; and 100 of them gzipped, a
# collection in place as above.
#
# Collections by size: 100, 1,000 and 10,000 D64 images (BENCH_SIZES), in place and -into, on
# the bench's file system and on the XFS loop mount, each against namswap_floor (inplace, or
# into a new folder: each image opened and locked as the tool opens it, cloned where the file
# system shares blocks and else copied in the kernel, its directory track read and written
# again, one syncfs, the names, the folder's flush) and against cp -r + sync -f; the time per
# image, and how flat it stays (at 100 over at 10,000). Beside them the physical floor: what
# writing the images' bytes costs at the rate dd oflag=direct reaches there.
# G64: a run and a -list of the D64 with a full directory and of cc1541's G64 of it, its twin.
#
# Usage: tools/bench.sh [namswap binary [namswap_floor binary]]
#   (defaults build/namswap, and namswap_floor beside it; `make bench` builds both)
# Environment: RUNS (default 101), the timed runs of each command, and WARMUP (10) before
# each; COLLECTION_RUNS (10), those of each collection command, after one warm-up run;
# BENCH_COLLECTIONS=0 leaves the collections out; BENCH_SIZES, the sizes of the collections
# by size (default "100 1000 10000"); BENCH_XFS_SIZE, the XFS loop file's size (default 8G); BENCH_DIR, the folder to make the images in
# (default the system's temporary folder: its file system decides what a flush costs); BENCH_JSON, a folder to keep hyperfine's JSON
# exports in; BENCH_XFS=0 leaves the XFS out; BENCH_BASELINE, a namswap binary to time the XFS
# run against.
set -euo pipefail

tool=${1:-build/namswap}
floor=${2:-$(dirname "$tool")/namswap_floor}
runs=${RUNS:-101}
warmup=${WARMUP:-10}
baseline=${BENCH_BASELINE:-}

missing() {
  echo "bench: $1 not found; install it (apt-get install $2) and run again." >&2
  exit 1
}
command -v hyperfine >/dev/null || missing hyperfine hyperfine
command -v cc1541 >/dev/null || missing cc1541 cc1541
[ -x /usr/bin/time ] || missing /usr/bin/time time
for binary in "$tool" "$floor" ${baseline:+"$baseline"}; do
  if [ ! -x "$binary" ]; then
    echo "bench: no binary at '$binary'; build it first (make build)." >&2
    exit 1
  fi
done
tool=$(realpath "$tool")
floor=$(realpath "$floor")
[ -z "$baseline" ] || baseline=$(realpath "$baseline")

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/namswap-bench.XXXXXX")
xfs_mount=
cleanup() {
  if [ -n "$xfs_mount" ]; then umount "$xfs_mount" 2>/dev/null || umount -l "$xfs_mount" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
log=$work/hyperfine.log

# One block of file data, written under every name of the directory.
printf 'namswap bench\n' >"$work/data"

# make_image FILE ENTRIES [cc1541 options]: a fresh image holding ENTRIES one-block files.
make_image() {
  local image=$1 entries=$2
  shift 2
  make_image_named "$image" "$entries" "file " "$@"
}

# make_image_named FILE ENTRIES PREFIX [cc1541 options]: the same, the files named PREFIX and
# a number.
make_image_named() {
  local image=$1 entries=$2 prefix=$3
  shift 3
  local files=()
  for ((i = 1; i <= entries; i++)); do files+=(-f "$prefix$i" -w "$work/data"); done
  # -m: names this many are bound to share a hash of Krill's loader, which is no concern here.
  cc1541 -q -m "$@" -n "namswap bench" "${files[@]}" "$image" >/dev/null
}

# times_of JSON PLACE COUNT: the times of the commands at places PLACE, PLACE + COUNT, ... of
# a hyperfine JSON export, one a line.
times_of() {
  awk -v want="$2" -v count="$3" '
    /"command":/ { n += 1 }
    /"times": \[/ { in_times = 1; next }
    in_times && /\]/ { in_times = 0; next }
    in_times && (n - 1) % count == want { gsub(/[ ,]/, ""); print }
  ' "$1"
}

median() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# timed NAME COMMAND... [-- hyperfine options]: the commands timed in one hyperfine call, in
# two rounds; the median of each in seconds to ${medians[@]}, in the order given.
timed() {
  local name=$1
  shift
  local commands=() options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do commands+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; options=("$@"); }
  local json=$work/$name.json
  hyperfine -N --warmup "$warmup" --runs $(((runs + 1) / 2)) --export-json "$json" \
    "${options[@]}" "${commands[@]}" "${commands[@]}" >>"$log" 2>&1 || {
    cat "$log" >&2
    echo "bench: hyperfine failed on $name." >&2
    exit 1
  }
  [ -z "${BENCH_JSON:-}" ] || { mkdir -p "$BENCH_JSON" && cp "$json" "$BENCH_JSON/"; }
  medians=()
  local place
  for ((place = 0; place < ${#commands[@]}; place++)); do
    medians+=("$(times_of "$json" "$place" "${#commands[@]}" | median)")
  done
}

ms() { awk -v a="$1" 'BEGIN { printf "%.2f", a * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# at_most VALUE LIMIT: "met" or "not met".
at_most() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "not met") }'; }

# peak_kib [-fresh FILE] COMMAND...: the median of five runs' maximum resident set size, in
# KiB; FILE is removed before each run. (Removed here, not by a shell that then runs the
# command: what a process held before its exec counts in its peak.)
peak_kib() {
  local fresh='' i
  if [ "$1" = -fresh ]; then fresh=$2; shift 2; fi
  for ((i = 0; i < 5; i++)); do
    [ -z "$fresh" ] || rm -f "$fresh"
    /usr/bin/time -v -o "$work/time.txt" "$@" </dev/null >/dev/null 2>&1 || true
    sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt"
  done | median
}

row() { printf '%-22s %8s %9s %8s %11s %8s %8s %6s %7s %9s %8s\n' "$@"; }
target_row() { printf '%-22s %-22s %-22s %-22s %s\n' "$@"; }
floor_target_row() { printf '%-22s %-22s %s\n' "$@"; }
targets=()
floor_targets=()

# bench_kind LABEL FILE: one line of the table for the image FILE, and one of the targets.
bench_kind() {
  local label=$1 image=$2
  local out=$work/out.${image##*.} copy=$work/copy.${image##*.}
  local size_kib=$(($(stat -c %s "$image") / 1024))
  if ! "$tool" -list "$image" >/dev/null 2>"$work/refused.txt"; then
    printf '%-22s  namswap refused it: %s\n' "$label" "$(head -n 1 "$work/refused.txt")"
    return
  fi
  local q_tool q_floor q_image q_out q_copy
  q_tool=$(printf %q "$tool")
  q_floor=$(printf %q "$floor")
  q_image=$(printf %q "$image")
  q_out=$(printf %q "$out")
  q_copy=$(printf %q "$copy")
  local base=${label//[^A-Za-z0-9]/_}

  timed "$base-list" "$q_tool -list $q_image" "$q_floor read $q_image" "cat $q_image" \
    "cc1541 -m -U 1 $q_image"
  local list_ms list_read list_cat list_cc
  list_ms=$(ms "${medians[0]}")
  list_read=$(ratio "${medians[0]}" "${medians[1]}")
  list_cat=$(ratio "${medians[0]}" "${medians[2]}")
  list_cc=$(ratio "${medians[0]}" "${medians[3]}")
  # Every destination is removed before each timing, so no question is asked and every
  # command makes a new file.
  timed "$base-run" "$q_tool -nice -from 160 -to 32 $q_image $q_out" \
    "$q_floor copy $q_image $q_copy" "cp $q_image $q_copy" -- --prepare "rm -f $q_out $q_copy"
  local run_ms run_copy run_cp
  run_ms=$(ms "${medians[0]}")
  run_copy=$(ratio "${medians[0]}" "${medians[1]}")
  run_cp=$(ratio "${medians[0]}" "${medians[2]}")

  local run_peak list_peak
  list_peak=$(peak_kib "$tool" -list "$image")
  run_peak=$(peak_kib -fresh "$out" "$tool" -nice -from 160 -to 32 "$image" "$out")
  row "$label" "$list_ms" "$list_read" "$list_cat" "$list_cc" "$run_ms" \
    "$run_copy" "$run_cp" "$size_kib" "$list_peak" "$run_peak"
  targets+=("$(target_row "$label" \
    "$(at_most "$list_cat" 0.60) ($list_cat)" "$(at_most "$run_copy" 1.15) ($run_copy)" \
    "$(at_most "$list_peak" "$PEAK_LIMIT_KIB") ($list_peak)" \
    "$(at_most "$run_peak" "$PEAK_LIMIT_KIB") ($run_peak)")")
  floor_targets+=("$(floor_target_row "$label" "$(at_most "$list_read" 1.10) ($list_read)" \
    "$(at_most "$run_copy" 1.10) ($run_copy)")")
}

# bench_xfs IMAGE: a run on IMAGE copied onto a loop-mounted XFS with reflinks, against the
# copy floor there and BENCH_BASELINE's run; or why it could not be made.
bench_xfs() {
  local image=$1
  echo
  if [ "${BENCH_XFS:-1}" = 0 ]; then
    echo "XFS with reflinks: left out (BENCH_XFS=0)."
    return
  fi
  local why=
  if [ "$(id -u)" != 0 ]; then
    why="needs root for the loop mount"
  elif ! command -v mkfs.xfs >/dev/null; then
    why="needs mkfs.xfs (apt-get install xfsprogs)"
  elif ! truncate -s "${BENCH_XFS_SIZE:-8G}" "$work/xfs.img" 2>"$work/xfs.err" ||
    ! mkfs.xfs -q -m reflink=1 "$work/xfs.img" >"$work/xfs.err" 2>&1; then
    why="mkfs.xfs failed: $(head -n 1 "$work/xfs.err")"
  else
    mkdir "$work/xfs"
    if mount -o loop "$work/xfs.img" "$work/xfs" 2>"$work/xfs.err"; then
      xfs_mount=$work/xfs
    else
      why="the loop mount failed: $(head -n 1 "$work/xfs.err")"
    fi
  fi
  if [ -n "$why" ]; then
    echo "XFS with reflinks: not timed; it $why."
    return
  fi
  local dir=$xfs_mount
  cp "$image" "$dir/d81.d81"
  sync
  local q_tool q_floor q_image q_out q_copy q_base q_base_out
  q_tool=$(printf %q "$tool")
  q_floor=$(printf %q "$floor")
  q_image=$(printf %q "$dir/d81.d81")
  q_out=$(printf %q "$dir/out.d81")
  q_copy=$(printf %q "$dir/copy.d81")
  local commands=("$q_tool -nice -from 160 -to 32 $q_image $q_out" "$q_floor copy $q_image $q_copy")
  if [ -n "$baseline" ]; then
    q_base=$(printf %q "$baseline")
    q_base_out=$(printf %q "$dir/baseline.d81")
    commands+=("$q_base -nice -from 160 -to 32 $q_image $q_base_out")
  fi
  timed xfs-run "${commands[@]}" -- --prepare "rm -f $q_out $q_copy ${q_base_out:-}"
  echo "XFS with reflinks, a loop mount of a file in $(dirname "$work"), D81 run:" \
    "$(ms "${medians[0]}") ms, run/copy $(ratio "${medians[0]}" "${medians[1]}")" \
    "(the copy floor $(ms "${medians[1]}") ms)"
  if [ -n "$baseline" ]; then
    local against
    against=$(ratio "${medians[0]}" "${medians[2]}")
    echo "  against $baseline ($(ms "${medians[2]}") ms): $against;" \
      "target at most 0.60: $(at_most "$against" 0.60)"
  else
    echo "  set BENCH_BASELINE to another build of namswap to time this run against it" \
      "(target: at most 0.60 times it)."
  fi
  bench_sizes "XFS" "$dir"
}

# physical_rate PLACE: bytes a second that dd writes there past the page cache, flushed.
physical_rate() {
  local file=$1/physical.dd out
  out=$(LC_ALL=C dd if=/dev/zero of="$file" bs=16M count=32 oflag=direct conv=fsync 2>&1 |
    tail -n 1)
  rm -f "$file"
  # "536870912 bytes (537 MB, 512 MiB) copied, 0.31 s, 1.7 GB/s"
  awk -v line="$out" 'BEGIN { n = split(line, w, " "); bytes = w[1]
    for (i = 1; i <= n; i++) if (w[i] ~ /^s,?$/) secs = w[i - 1]
    if (secs > 0) printf "%.0f", bytes / secs; else print 0 }'
}

sizes_row() { printf '%-6s %-8s %7s %9s %9s %9s %9s %10s %8s %8s\n' "$@"; }

# bench_sizes LABEL PLACE: the collections by size in the folder PLACE.
bench_sizes() {
  local label=$1 place=$2
  echo
  if [ "${BENCH_COLLECTIONS:-1}" = 0 ]; then
    echo "Collections by size on $label: left out (BENCH_COLLECTIONS=0)."
    return
  fi
  local runs=${COLLECTION_RUNS:-10} warmup=1 base=${1//[^A-Za-z0-9]/_}
  local d64=$place/sizes-master.d64
  make_image_named "$d64" 144 "BC"
  # The directory track of a 35-track D64: track 18, 19 sectors from byte 91,392.
  local at=91392 size=4864 image_bytes
  image_bytes=$(stat -c %s "$d64")
  local rate
  rate=$(physical_rate "$place")
  echo "Collections by size on $label ($(stat -f -c %T "$place")), D64 images of" \
    "$image_bytes bytes; $(((runs + 1) / 2 * 2)) timed runs per command; times per image in ms"
  echo "floor: namswap_floor inplace|into; cp: cp -r + sync -f; physical: the images' bytes" \
    "at $(awk -v r="$rate" 'BEGIN { printf "%.2f", r / 1e9 }') GB/s (dd oflag=direct)"
  sizes_row mode images "run" floor cp physical run/floor run/physical run/cp flat
  local n mode first_inplace='' first_into=''
  local q_tool q_floor q_folder q_out q_master
  q_tool=$(printf %q "$tool")
  q_floor=$(printf %q "$floor")
  q_folder=$(printf %q "$place/sizes-work")
  q_out=$(printf %q "$place/sizes-out")
  for n in ${BENCH_SIZES:-100 1000 10000}; do
    local master=$place/sizes-$n i
    mkdir -p "$master"
    for ((i = 1; i <= n; i++)); do
      cp --reflink=never "$d64" "$(printf '%s/image-%05d.d64' "$master" "$i")"
    done
    sync -f "$master"
    q_master=$(printf %q "$master")
    local physical
    physical=$(awk -v n="$n" -v b="$image_bytes" -v r="$rate" \
      'BEGIN { if (r > 0) print n * b / r; else print 0 }')
    for mode in inplace into; do
      if [ "$mode" = inplace ]; then
        timed "sizes-$base-$mode-$n" "$q_tool -nice -inplace $q_folder" \
          "$q_floor inplace $q_folder $at $size" \
          "sh -c 'cp -r $q_master $q_out && sync -f $q_out'" -- \
          --prepare "sh -c 'rm -rf $q_folder $q_out && cp -al $q_master $q_folder && sync -f $q_master'"
      else
        timed "sizes-$base-$mode-$n" "$q_tool -nice -into $q_out $q_master" \
          "$q_floor into $q_master $q_out $at $size" \
          "sh -c 'cp -r $q_master $q_out && sync -f $q_out'" -- \
          --prepare "sh -c 'rm -rf $q_out && sync -f $q_master'"
      fi
      local per=${medians[0]} flat=''
      if [ "$mode" = inplace ]; then
        [ -n "$first_inplace" ] || first_inplace=$per/$n
        flat=$(awk -v a="$first_inplace" -v t="$per" -v n="$n" \
          'BEGIN { split(a, f, "/"); printf "%.2f", (f[1] / f[2]) / (t / n) }')
      else
        [ -n "$first_into" ] || first_into=$per/$n
        flat=$(awk -v a="$first_into" -v t="$per" -v n="$n" \
          'BEGIN { split(a, f, "/"); printf "%.2f", (f[1] / f[2]) / (t / n) }')
      fi
      sizes_row "$mode" "$n" "$(ms "$(awk -v t="${medians[0]}" -v n="$n" 'BEGIN { print t / n }')")" \
        "$(ms "$(awk -v t="${medians[1]}" -v n="$n" 'BEGIN { print t / n }')")" \
        "$(ms "$(awk -v t="${medians[2]}" -v n="$n" 'BEGIN { print t / n }')")" \
        "$(ms "$(awk -v t="$physical" -v n="$n" 'BEGIN { print t / n }')")" \
        "$(ratio "${medians[0]}" "${medians[1]}")" \
        "$(awk -v a="${medians[0]}" -v b="$physical" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
        "$(ratio "${medians[0]}" "${medians[2]}")" "$flat"
    done
    rm -rf "$master" "$place/sizes-work" "$place/sizes-out"
  done
  echo "targets: in place <= 1.1 x floor, <= 1.3 x physical at 10,000; -into <= 1.5 x cp;" \
    "flat (per image at 100 over that at the size) <= 1.25"
}

# bench_g64: a run and a -list of cc1541's G64 of the full-directory D64, against the D64.
bench_g64() {
  echo
  cp "$work/d64-35.d64" "$work/twin-source.d64"
  if ! cc1541 -q -g "$work/twin.g64" "$work/twin-source.d64" >/dev/null 2>&1 ||
    ! "$tool" -list "$work/twin.g64" >/dev/null 2>&1; then
    echo "G64 twin: not timed; cc1541 made no G64 this namswap reads."
    return
  fi
  local q_tool q_d64 q_g64 q_d64_out q_g64_out
  q_tool=$(printf %q "$tool")
  q_d64=$(printf %q "$work/d64-35.d64")
  q_g64=$(printf %q "$work/twin.g64")
  q_d64_out=$(printf %q "$work/twin-out.d64")
  q_g64_out=$(printf %q "$work/twin-out.g64")
  timed g64-list "$q_tool -list $q_g64" "$q_tool -list $q_d64"
  local list_ratio list_g64 list_d64
  list_ratio=$(ratio "${medians[0]}" "${medians[1]}")
  list_g64=$(ms "${medians[0]}")
  list_d64=$(ms "${medians[1]}")
  timed g64-run "$q_tool -nice -from 160 -to 32 $q_g64 $q_g64_out" \
    "$q_tool -nice -from 160 -to 32 $q_d64 $q_d64_out" -- --prepare "rm -f $q_g64_out $q_d64_out"
  local run_ratio
  run_ratio=$(ratio "${medians[0]}" "${medians[1]}")
  echo "G64 twin of the 35-track D64 (cc1541 -g): -list $list_g64 ms against $list_d64 ms," \
    "$list_ratio (target <= 1.3: $(at_most "$list_ratio" 1.3)); run $(ms "${medians[0]}") ms" \
    "against $(ms "${medians[1]}") ms, $run_ratio (target <= 1.35: $(at_most "$run_ratio" 1.35))"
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

linkage_of() {
  { file -b "$1" 2>/dev/null || true; } | grep -o -E '(statically|dynamically) linked' ||
    echo 'linkage not known'
}
version_peak=$(peak_kib "$tool" --version)
PEAK_LIMIT_KIB=800
echo "namswap: $tool ($(linkage_of "$tool"))"
echo "floors:  $floor ($(linkage_of "$floor"))"
echo "$(hyperfine --version), $warmup warm-up and $(((runs + 1) / 2 * 2)) timed runs per command;" \
  "images in $(dirname "$work") ($(stat -f -c %T "$work"))"
echo "ratios of medians (namswap / other); times in ms; sizes and peak resident memory in KiB;"
echo "read: the floor reading the whole image; copy: the floor's copy, the file and folder flushed"
echo "peak of namswap --version: $version_peak; of the read floor: $(peak_kib "$floor" read \
  "$work/d81.d81"); of the copy floor: $(peak_kib -fresh "$work/floor.d81" \
  "$floor" copy "$work/d81.d81" "$work/floor.d81")"
echo
row kind "list ms" list/read list/cat list/cc1541 "run ms" run/copy run/cp \
  image "list peak" "run peak"
bench_kind "D64, 35 tracks" "$work/d64-35.d64"
bench_kind "D64, 40 tracks" "$work/d64-40.d64"
bench_kind "D64, 35 + error bytes" "$work/d64-35-errors.d64"
bench_kind "D71" "$work/d71.d71"
bench_kind "D81" "$work/d81.d81"

echo
target_row targets "list <= 0.60 x cat" "run <= 1.15 x copy" \
  "list peak <= $PEAK_LIMIT_KIB" "run peak <= $PEAK_LIMIT_KIB"
printf '%s\n' "${targets[@]}"
echo
floor_target_row "against the floors" "list <= 1.10 x read" "run <= 1.10 x copy"
printf '%s\n' "${floor_targets[@]}"

# make_real_images FOLDER COUNT: COUNT D64 images of real files, the repository's own files
# and the binaries beside namswap cut into pieces of at most 32 KiB, each image holding as
# many pieces as fit from its own place in the list on.
make_real_images() {
  local folder=$1 count=$2 root pieces i j at blocks size files
  root=$(cd "$(dirname "$0")/.." && pwd)
  pieces=$work/pieces
  mkdir -p "$folder" "$pieces"
  if [ -z "$(ls -A "$pieces")" ]; then
    local n=0 file
    while IFS= read -r file; do
      n=$((n + 1))
      split -b 32k -d -a 3 "$file" "$pieces/$(printf '%05d' "$n")-"
    done < <({ git -C "$root" ls-files -z 2>/dev/null | tr '\0' '\n' | sed "s|^|$root/|"
               printf '%s\n' "$tool" "$floor"; } | while IFS= read -r f; do
               [ -f "$f" ] && [ -s "$f" ] && printf '%s\n' "$f"; done)
  fi
  local list=("$pieces"/*)
  for ((i = 0; i < count; i++)); do
    files=() blocks=0 j=0
    at=$(((i * 37) % ${#list[@]}))
    # 664 blocks are free on a D64; 600 leave room for the directory's own growth.
    while [ $j -lt ${#list[@]} ] && [ ${#files[@]} -lt 288 ]; do
      size=$(stat -c %s "${list[$(((at + j * 7) % ${#list[@]}))]}")
      if [ $((blocks + (size + 253) / 254)) -gt 600 ]; then break; fi
      blocks=$((blocks + (size + 253) / 254))
      files+=(-f "$(printf 'BC%03d' "$j")" -w "${list[$(((at + j * 7) % ${#list[@]}))]}")
      j=$((j + 1))
    done
    cc1541 -q -m -n "namswap real" "${files[@]}" "$(printf '%s/real-%04d.d64' "$folder" "$i")" \
      >/dev/null
  done
}

bench_deflate_levels() {
  echo
  local levels=$(dirname "$tool")/namswap_deflate_levels
  if [ ! -x "$levels" ]; then
    echo "Deflate levels: not measured; no $levels."
    return
  fi
  make_real_images "$work/real" 100
  echo "Deflate levels on 100 D64 images of real files ($levels)"
  "$levels" "$work/real"/*.d64
}

# make_collection FOLDER COUNT IMAGE [gz]: COUNT copies of IMAGE in FOLDER, gzipped with gz,
# on disk before the first timing.
make_collection() {
  local folder=$1 count=$2 image=$3 gz=${4:-}
  local ext=${image##*.} i name
  mkdir -p "$folder"
  for ((i = 1; i <= count; i++)); do
    name=$(printf '%s/image-%04d.%s' "$folder" "$i" "$ext")
    if [ -n "$gz" ]; then gzip -n -c "$image" >"$name.gz"; else cp "$image" "$name"; fi
  done
  sync -f "$folder"
}

# collection_refused FOLDER: why this namswap cannot rewrite the images of FOLDER in place, or
# nothing when it can (tried on a copy of one image).
collection_refused() {
  local probe=$work/collection-probe first
  rm -rf "$probe" && mkdir "$probe"
  first=$(find "$1" -maxdepth 1 -type f | sort | head -n 1)
  cp "$first" "$probe/"
  if ! "$tool" -nice -inplace "$probe" </dev/null >"$work/probe.out" 2>&1; then
    echo "namswap refused it: $(head -n 1 "$work/probe.out")"
  elif cmp -s "$first" "$probe/$(basename "$first")"; then
    echo "namswap left the image unchanged"
  fi
  rm -rf "$probe"
}

collection_row() { printf '%-22s %7s %10s %10s %10s %9s %10s\n' "$@"; }

# bench_collection LABEL MASTER: one line of the collection table for the images of MASTER,
# each command run on a fresh folder of hard links to them; the medians stay in ${medians[@]}.
bench_collection() {
  local label=$1 master=$2
  local runs=${COLLECTION_RUNS:-10} warmup=1
  local count why
  count=$(find "$master" -maxdepth 1 -type f | wc -l)
  why=$(collection_refused "$master")
  if [ -n "$why" ]; then
    printf '%-22s  not timed; %s\n' "$label" "$why"
    medians=()
    return
  fi
  local folder=$work/collection base=${label//[^A-Za-z0-9]/_}
  local loop=$work/$base-loop.sh
  # The loop a user would write without a collection mode; -yes answers the question. Its $f
  # is the loop's own, expanded when it runs.
  # shellcheck disable=SC2016
  printf '#!/bin/sh\nfor f in %q/*; do %q -nice -yes "$f" "$f" >/dev/null </dev/null || exit 1; done\n' \
    "$folder" "$tool" >"$loop"
  local q_tool q_floor q_folder q_master q_loop
  q_tool=$(printf %q "$tool")
  q_floor=$(printf %q "$floor")
  q_folder=$(printf %q "$folder")
  q_master=$(printf %q "$master")
  q_loop=$(printf %q "$loop")
  timed "$base-collection" "$q_tool -nice -inplace $q_folder" "sh $q_loop" \
    "$q_floor inplace $q_folder" -- \
    --prepare "sh -c 'rm -rf $q_folder && cp -al $q_master $q_folder && sync -f $q_master'"
  collection_row "$label" "$count" "$(ms "${medians[0]}")" "$(ms "${medians[1]}")" \
    "$(ms "${medians[2]}")" "$(ratio "${medians[0]}" "${medians[1]}")" \
    "$(ratio "${medians[0]}" "${medians[2]}")"
}

# bench_zipped IMAGE: 100 copies of IMAGE each alone in a zip archive (Info-ZIP's zip),
# rewritten in place, against the same 100 images unzipped; left out without zip.
bench_zipped() {
  if ! command -v zip >/dev/null; then
    printf '%-22s  not timed; zip is not installed\n' "D64, zipped"
    return
  fi
  local plain=$work/unzipped-100 zipped=$work/zipped-100 image
  make_collection "$plain" 100 "$1"
  mkdir -p "$zipped"
  for image in "$plain"/*.d64; do
    (cd "$plain" && zip -q -X "$zipped/$(basename "$image" .d64).zip" "$(basename "$image")")
  done
  sync -f "$zipped"
  local folder=$work/collection q_tool q_folder
  q_tool=$(printf %q "$tool")
  q_folder=$(printf %q "$folder")
  local reset="sh -c 'rm -rf $q_folder && cp -al %s $q_folder && sync -f %s'"
  # shellcheck disable=SC2059
  timed zipped-collection "$q_tool -nice -inplace $q_folder" -- \
    --prepare "$(printf "$reset" "$(printf %q "$zipped")" "$(printf %q "$zipped")")"
  local zipped_median=${medians[0]}
  # shellcheck disable=SC2059
  timed unzipped-collection "$q_tool -nice -inplace $q_folder" -- \
    --prepare "$(printf "$reset" "$(printf %q "$plain")" "$(printf %q "$plain")")"
  collection_row "D64, zipped" 100 "$(ms "$zipped_median")" "" "" "" ""
  echo "  100 zipped D64 in place: $(ratio "$zipped_median" "${medians[0]}") x the same 100" \
    "unzipped ($(ms "${medians[0]}") ms)"
}

bench_collections() {
  echo
  if [ "${BENCH_COLLECTIONS:-1}" = 0 ]; then
    echo "Collections: left out (BENCH_COLLECTIONS=0)."
    return
  fi
  local d64=$work/collection-d64.d64
  # Names that -nice changes (shifted B and C), so that every image is rewritten.
  make_image_named "$d64" 144 "BC"
  make_image_named "$work/collection-d81.d81" 296 "BC"
  make_collection "$work/d64-1000" 1000 "$d64"
  make_collection "$work/d81-100" 100 "$work/collection-d81.d81"
  make_collection "$work/gz-100" 100 "$d64" gz
  local image
  [ -d "$work/real" ] || make_real_images "$work/real" 100
  mkdir -p "$work/gz-real-100"
  for image in "$work/real"/*.d64; do
    gzip -n -c "$image" >"$work/gz-real-100/$(basename "$image").gz"
  done
  sync -f "$work/gz-real-100"
  echo "Collections in place, $(((${COLLECTION_RUNS:-10} + 1) / 2 * 2)) timed runs per command" \
    "(COLLECTION_RUNS), each on a fresh folder; times in ms"
  echo "run: namswap -nice -inplace FOLDER; loop: namswap -nice -yes IMG IMG for each image;" \
    "floor: namswap_floor inplace FOLDER"
  collection_row kind images "run ms" "loop ms" "floor ms" run/loop run/floor
  bench_collection "D64" "$work/d64-1000"
  local d64_medians=("${medians[@]}")
  bench_collection "D81" "$work/d81-100"
  bench_collection "D64, gzip" "$work/gz-100"
  local gzip_medians=("${medians[@]}")
  bench_collection "D64, gzip, real files" "$work/gz-real-100"
  local gzip_real_medians=("${medians[@]}")
  bench_zipped "$d64"
  echo
  if [ ${#d64_medians[@]} -eq 0 ]; then
    echo "collection targets: not judged; the D64 collection was not timed."
    return
  fi
  local loop_ratio floor_ratio
  loop_ratio=$(ratio "${d64_medians[0]}" "${d64_medians[1]}")
  floor_ratio=$(ratio "${d64_medians[0]}" "${d64_medians[2]}")
  echo "1,000 D64 in place: run <= 0.20 x loop: $(at_most "$loop_ratio" 0.20) ($loop_ratio);" \
    "run <= 1.5 x floor: $(at_most "$floor_ratio" 1.5) ($floor_ratio)"
  # The floor of a gzip collection copies the gzip files as they are, inflating nothing.
  local gzip_ratio gzip_real_ratio
  if [ ${#gzip_medians[@]} -gt 0 ]; then
    gzip_ratio=$(ratio "${gzip_medians[0]}" "${gzip_medians[2]}")
    echo "100 gzipped D64 with a full directory in place: run <= 3 x floor:" \
      "$(at_most "$gzip_ratio" 3) ($gzip_ratio)"
  fi
  if [ ${#gzip_real_medians[@]} -gt 0 ]; then
    gzip_real_ratio=$(ratio "${gzip_real_medians[0]}" "${gzip_real_medians[2]}")
    echo "100 gzipped D64 of real files in place: run <= 5 x floor:" \
      "$(at_most "$gzip_real_ratio" 5) ($gzip_real_ratio)"
  fi
}

bench_g64
bench_deflate_levels
bench_collections
bench_sizes "$(stat -f -c %T "$work")" "$work"
bench_xfs "$work/d81.d81"
