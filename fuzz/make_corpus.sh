#!/usr/bin/env bash
# Writes the fuzz target's seed inputs to fuzz/corpus: four bytes that choose the rules (see
# fuzz_namswap.cpp), then a D64, D71 or D81 image with a small directory, damaged in some of
# them.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus
rm -f corpus/*

RULE_BYTES=4
D64_SIZE=174848        # 35 tracks
FORTY_TRACK_SIZE=196608
D64_ERRORS_SIZE=175531 # 35 tracks and an error byte a sector
D71_SIZE=349696
D81_SIZE=819200

# Sectors on a track of a D64 or D71 (whose side two repeats the zones of side one), by the
# four speed zones.
sectors() {
  local t=$1
  ((t > 35)) && ((t <= 70)) && [ "$KIND" = d71 ] && t=$((t - 35))
  if ((t <= 17)); then echo 21
  elif ((t <= 24)); then echo 19
  elif ((t <= 30)); then echo 18
  else echo 17; fi
}

# Byte offset of a track's sector in an image of kind $KIND (d64, d71 or d81).
offset() {
  local track=$1 sector=$2 t total=0
  if [ "$KIND" = d81 ]; then
    echo $((((track - 1) * 40 + sector) * 256))
    return
  fi
  for ((t = 1; t < track; t++)); do total=$((total + $(sectors "$t"))); done
  echo $(((total + sector) * 256))
}

# poke FILE AT BYTE... : writes bytes (numbers) at an image offset, after the rule bytes.
poke() {
  local file=$1 at=$2 text="" byte
  shift 2
  for byte in "$@"; do text+=$(printf '\\x%02x' "$byte"); done
  printf "$text" | dd of="$file" bs=1 seek=$((RULE_BYTES + at)) conv=notrunc status=none
}

# seed NAME IMAGE_SIZE FLAGS KOALA_ALT FROM TO : rule bytes, then a zero-filled image.
seed() {
  local file=corpus/$1
  printf "$(printf '\\x%02x' "$3" "$4" "$5" "$6")" > "$file"
  head -c "$2" /dev/zero >> "$file"
  echo "$file"
}

# link FILE TRACK SECTOR NEXT_TRACK NEXT_SECTOR
link() { poke "$1" "$(offset "$2" "$3")" "$4" "$5"; }

# entry FILE TRACK SECTOR SLOT TYPE NAME_BYTE... : the name padded with 0xA0 to 16 bytes.
entry() {
  local file=$1 at
  at=$(($(offset "$2" "$3") + $4 * 32))
  local type=$5
  shift 5
  local name=("$@")
  while ((${#name[@]} < 16)); do name+=(0xA0); done
  poke "$file" $((at + 2)) "$type"
  poke "$file" $((at + 5)) "${name[@]}"
}

# Names that every rule finds work in: the Koala mark, the nice codes, letters, a scratched slot.
entries() {
  entry "$1" "$2" "$3" 0 0x82 0x81 0x50 0x49 0x43 0x20 0x41
  entry "$1" "$2" "$3" 1 0x81 0x5E 0x62 0x63 0xC2 0xC3 0x41 0x5A
  entry "$1" "$2" "$3" 2 0x00 0x47 0x4F 0x4E 0x45
  entry "$1" "$2" "$3" 7 0xC2 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x41 0x81
}

# Flags: 1 to_koala, 2 from_koala, 4 nice, 8 replace (with FROM and TO), 16 only_first.
KIND=d64
f=$(seed standard $D64_SIZE 0x07 0x5E 0 0)
link "$f" 18 0 18 1; link "$f" 18 1 0 0xFF; entries "$f" 18 1

f=$(seed two-sector-chain $D64_SIZE 0x08 0x5E 0x41 0x5A)
link "$f" 18 0 18 1; link "$f" 18 1 18 4; link "$f" 18 4 0 0xFF
entries "$f" 18 1; entries "$f" 18 4

f=$(seed loop $D64_SIZE 0x1C 0x5E 0x50 0x51)
link "$f" 18 0 18 1; link "$f" 18 1 18 4; link "$f" 18 4 18 1
entries "$f" 18 1; entries "$f" 18 4

f=$(seed link-to-track-41 $D64_SIZE 0x02 0x5E 0 0)
link "$f" 18 0 18 1; link "$f" 18 1 41 0; entries "$f" 18 1

f=$(seed link-outside-image $D64_SIZE 0x01 0x40 0 0)
link "$f" 18 0 18 1; link "$f" 18 1 36 0; entries "$f" 18 1

f=$(seed link-to-sector-30 $D64_ERRORS_SIZE 0x07 0x5E 0 0)
link "$f" 18 0 18 1; link "$f" 18 1 18 30; entries "$f" 18 1; entries "$f" 19 11

f=$(seed forty-tracks $FORTY_TRACK_SIZE 0x1F 0x5E 0x81 0x41)
link "$f" 18 0 18 1; link "$f" 18 1 36 3; link "$f" 36 3 40 16; link "$f" 40 16 0 0xFF
entries "$f" 18 1; entries "$f" 36 3; entries "$f" 40 16

KIND=d71
f=$(seed d71-side-two $D71_SIZE 0x0F 0x5E 0x41 0x42)
link "$f" 18 0 18 1; link "$f" 18 1 53 1; link "$f" 53 1 70 16; link "$f" 70 16 53 0
entries "$f" 18 1; entries "$f" 53 1; entries "$f" 70 16

KIND=d81
f=$(seed d81 $D81_SIZE 0x17 0x5E 0 0)
link "$f" 40 0 40 3; link "$f" 40 3 40 39; link "$f" 40 39 80 39; link "$f" 80 39 40 1
entries "$f" 40 3; entries "$f" 40 39; entries "$f" 80 39

# No kind's size: refused before the walk, as load_image refuses it.
seed short 1000 0x07 0x5E 0 0 > /dev/null
