#!/usr/bin/env bash
# Writes tools/hot_functions.txt, the functions a single run executes, which the Linux link
# puts together at the start of the code (lld's --symbol-ordering-file): a run then faults in
# a few windows of code instead of most of the binary.
#   tools/hot_functions.sh [BINARY]
# It runs the built tool one instruction at a time (tools/trace_code.cpp) on what a single run
# does most: the version, the listing of a D64, a D64 rewritten into a new file under one rule
# and under several, then the listing and a run of the same disk as a G64 (made by cc1541),
# and names the function of each address executed, in the order first met: the D64's first.
# The G64's take a minute or two, one instruction at a time. glibc picks its string
# functions by the processor when the tool starts, so each variant of one that ran is named
# beside it, for the processors that pick another.
# Run it again, and commit the file, when the build warns of a name that no longer exists.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/namswap}")
out=tools/hot_functions.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
c++ -O2 -std=c++17 -o "$scratch/trace_code" tools/trace_code.cpp
cp samples/demo.d64 "$scratch/demo.d64"
cc1541 -q -g "$scratch/demo.g64" "$scratch/demo.d64" >/dev/null

run() {  # the addresses' file, then the tool's words
  local name=$1
  shift
  (cd "$scratch" && ./trace_code "$scratch/$name" "$binary" "$@" >/dev/null 2>&1 </dev/null)
}
run version --version
run list -list demo.d64
run run -nice demo.d64 new.d64
run rules -koala -nice -from 160 -to 32 demo.d64 rules.d64
run g64-list -list demo.g64
run g64-run -nice demo.g64 new.g64

nm --defined-only -n "$binary" >"$scratch/symbols"
# Where the binary's code ends: what runs beyond it (the vDSO) is none of its functions.
code_end=$(readelf -lW "$binary" | python3 -c '
import sys
for line in sys.stdin:
    fields = line.split()
    if fields[:1] == ["LOAD"] and "E" in fields[7:-1]:
        print("%x" % (int(fields[2], 16) + int(fields[5], 16)))')
python3 - "$code_end" "$scratch/symbols" "$scratch/version" "$scratch/list" "$scratch/run" \
  "$scratch/rules" "$scratch/g64-list" "$scratch/g64-run" >"$out" <<'PY'
import bisect, re, sys

# Code symbols by address; of those at one address the global one names it, then the one with
# the fewest leading underscores, then the first in order of the alphabet: a name that does
# not depend on the link. The linker's own
# (the bounds of the init arrays, which a binary linked before may put at the start of its
# code) cannot be ordered.
SYNTHETIC = re.compile(r"^(__(preinit|init|fini)_array_(start|end)|__start_.*|__stop_.*|_?etext|__ehdr_start)$")
starts, names, ranks = [], [], []
code = set()
code_end = int(sys.argv[1], 16)
for line in open(sys.argv[2]):
    fields = line.split()
    if len(fields) != 3 or fields[1] not in "tTwWi" or SYNTHETIC.match(fields[2]):
        continue
    address = int(fields[0], 16)
    code.add(fields[2])
    rank = (not fields[1].isupper(), len(fields[2]) - len(fields[2].lstrip("_")), fields[2])
    if starts and starts[-1] == address:
        if rank < ranks[-1]:
            names[-1], ranks[-1] = fields[2], rank
        continue
    starts.append(address)
    names.append(fields[2])
    ranks.append(rank)

VARIANT = re.compile(r"^(__[a-z0-9]+_)(sse|ssse3|avx|evex)")
written = set()
def write(name):
    if name not in written:
        written.add(name)
        print(name)

for path in sys.argv[3:]:
    for line in open(path):
        address = int(line, 16)
        at = bisect.bisect_right(starts, address) - 1
        if at < 0 or address >= code_end:
            continue
        name = names[at]
        if name in written:
            continue
        write(name)
        variant = VARIANT.match(name)
        if variant:
            for other in sorted(code):
                if other.startswith(variant.group(1)) and VARIANT.match(other):
                    write(other)
PY
echo "$out: $(wc -l <"$out") functions"
