#!/usr/bin/env bash
# The web page's tests (make test-web): the images of namswap_web_images, the page served on
# a free loopback port, and web/tests/ run by node's test runner in headless Chromium against
# the native tool's output on the same images.
#
#   web/run_tests.sh NATIVE_BUILD_FOLDER WEB_BUILD_FOLDER
set -euo pipefail
native=$(cd "$1" && pwd)
web_build=$(cd "$2" && pwd)
cd "$(dirname "$0")"

# What a visit fetches, each file gzipped as a server would send it: under 100 KB. The demo
# image is fetched only when its button is pressed, so it is counted apart.
size=0
for file in "$web_build"/site/*.* "$web_build"/site/fonts/*.woff2; do
  [ "$(basename "$file")" = demo.d64 ] && continue
  size=$((size + $(gzip -9c "$file" | wc -c)))
done
demo=$(gzip -9c "$web_build/site/demo.d64" | wc -c)
echo "The page fetches $size bytes gzipped, fonts included; the demo image $demo more when asked for."
[ "$size" -lt 100000 ] || { echo "the page is over 100 KB gzipped"; exit 1; }

images=$web_build/test-images
rm -rf "$images"
mkdir -p "$images"
"$native/namswap_web_images" "$images"
# A G64 of the 35-track image, written by another tool; and gzip files of both and of a D82, of
# no gzip data, of no kind's size, and of more than any image holds.
cp "$images/d64-35.d64" "$images/g64.d64"
cc1541 -g "$images/g64.g64" "$images/g64.d64" >/dev/null
rm "$images/g64.d64"
# The same G64 with the start of track 18 (its entry in the offset table at byte 148) wiped:
# no sync, so no sector of the directory there.
cp "$images/g64.g64" "$images/broken.g64"
track18=$(od -An -tu4 -j148 -N4 "$images/broken.g64" | tr -d ' ')
head -c 6000 /dev/zero | dd of="$images/broken.g64" bs=1 seek=$((track18 + 2)) conv=notrunc status=none
gzip -9c "$images/d64-35.d64" >"$images/d64-35.d64.gz"
gzip -9c "$images/g64.g64" >"$images/g64.g64.gz"
gzip -9c "$images/d82.d82" >"$images/d82.d82.gz"
gzip -9c "$images/parts.d2m" >"$images/parts.d2m.gz"
printf 'no gzip data' >"$images/bad.d64.gz"
gzip -9c "$images/short.d64" >"$images/short.d64.gz"
head -c 2000000 /dev/zero | gzip -9c >"$images/large.d64.gz"
# Full directories for the redraw times: 296 entries of a D81, 144 of a G64 (through a D64).
printf 'namswap\n' >"$images/full.data"
full=()
for ((i = 1; i <= 296; i++)); do full+=(-f "file $i" -w "$images/full.data"); done
cc1541 -q -m -n "namswap full" "${full[@]}" "$images/full.d81" >/dev/null
cc1541 -q -m -n "namswap full" "${full[@]:0:576}" "$images/full.d64" >/dev/null
cc1541 -q -g "$images/full.g64" "$images/full.d64" >/dev/null
rm "$images/full.data" "$images/full.d64"
# Containers with an entry list, as other tools wrote them (tests/data).
cp ../tests/data/cbmconvert-game.p00 "$images/game.p00"
cp ../tests/data/cbmconvert-notes.s00 "$images/notes.s00"
cp ../tests/data/hand-good.t64 "$images/good.t64"
cp ../tests/data/hand-c64s.t64 "$images/c64s.t64"
cp ../tests/data/cbmconvert.lnx "$images/archive.lnx"

# puppeteer-core only, as the lockfile has it; it uses Debian's chromium and downloads nothing.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

log=$web_build/server.log
python3 -u -m http.server --bind 127.0.0.1 --directory "$web_build/site" 0 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on [0-9.]* port \([0-9]*\) .*/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the test server did not start:"; cat "$log"; exit 1; }

NAMSWAP_BINARY=$native/namswap NAMSWAP_WEB_URL=http://127.0.0.1:$port/ \
  NAMSWAP_WEB_IMAGES=$images NAMSWAP_WEB_OUT=$web_build \
  node --test tests/
