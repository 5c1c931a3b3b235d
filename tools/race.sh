#!/usr/bin/env bash
# The racing cases of the file path, many runs each (2,000 unless given), against a built tool:
#   tools/race.sh [RUNS] [BINARY]
# Each case prints how often the other process got the name; any wrong outcome fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}
binary=${2:-build/namswap}
NAMSWAP_RACE_RUNS=$runs NAMSWAP_BINARY=$(realpath "$binary") \
  build/tests/namswap_e2e --gtest_filter='*RacingDestinationEndToEnd*'
