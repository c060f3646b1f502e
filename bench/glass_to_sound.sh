#!/usr/bin/env bash
# From the glass to the sound, on a live source: the test pattern, whose every frame the source
# stamps with its capture time on the pipeline's clock, and the moving ball entering cells.
# Prints one markdown table, a row per camera rate, from one run:
#   wait for the next frame   a gesture lands anywhere in a frame interval: half of it on average
#   capture to note-on        measured by the program (--stats), median / p99 / max
#   synthesiser               MIDI event to first sample (synth_latency_bench on a private JACK
#                             dummy server, period 128) plus the two periods JACK's output holds
#   sum                       of the medians (the average wait), and of the worst cases
#   QUAVOMAT_BUILD=build bench/glass_to_sound.sh [seconds per rate, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
seconds=${1:-10}
period=128
rate=48000

synth_median=""
synth_max=""
if [ -x "$build/bench/synth_latency_bench" ] && command -v jackd >/dev/null; then
  line=$("$build/bench/synth_latency_bench" 30 "$period" 2>/dev/null | grep 'event to first sample' || true)
  synth_median=$(sed -n 's/.*median \([0-9.]*\) ms.*/\1/p' <<<"$line")
  synth_max=$(sed -n 's/.*, max \([0-9.]*\) ms.*/\1/p' <<<"$line")
fi
[ -n "$synth_median" ] || { synth_median=0; synth_max=0; echo "bench: synth_latency_bench did not run; its column is 0" >&2; }
output_ms=$(awk -v p="$period" -v r="$rate" 'BEGIN { printf "%.2f", 2e3 * p / r }')

echo "| camera | wait for the next frame, mean / worst | capture to arrival, median | capture to note-on, median / p99 / max | synthesiser: event to first sample, median / max | JACK output, 2 periods of $period | glass to sound, mean / worst |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for fps in 15 30 60; do
  stats=$("$quavomat" --headless --source test --fps "$fps" --frames $(( fps * seconds )) --midi none --stats 2>/dev/null)
  field() { grep "^latency from $1:" <<<"$stats" | sed -n "s/.* $2 \([0-9.]*\) ms.*/\1/p"; }
  arrival=$(field "capture to arrival" median)
  median=$(field "capture to first note-on" median)
  p99=$(field "capture to first note-on" percentile)
  max=$(field "capture to first note-on" max)
  notes=$(grep '^latency from capture to first note-on:' <<<"$stats" | sed -n 's/.*: \([0-9]*\) frames.*/\1/p')
  awk -v fps="$fps" -v a="$arrival" -v m="$median" -v p="$p99" -v x="$max" -v n="$notes" -v sm="$synth_median" \
    -v sx="$synth_max" -v o="$output_ms" 'BEGIN {
      interval = 1000 / fps
      printf "| %d fps | %.1f / %.1f ms | %.2f ms | %.2f / %.2f / %.2f ms (%d notes) | %.2f / %.2f ms | %.2f ms | %.1f / %.1f ms |\n",
        fps, interval / 2, interval, a, m, p, x, n, sm, sx, o, interval / 2 + m + sm + o, interval + x + sx + o }'
done
