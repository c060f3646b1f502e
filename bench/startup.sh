#!/usr/bin/env bash
# Start-up and footprint: launch to the first analysed frame (headless, warm), launch to the window
# on an X server (Xvfb), peak resident memory, and the CPU use of a live run on the test pattern.
#   QUAVOMAT_BUILD=build bench/startup.sh [live-seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
live=${1:-30}
first=(--headless --source test --frames 1 --midi none)

# Warm: the first runs fill the page cache and the GStreamer registry cache; they are not counted.
median_seconds 3 "$quavomat" "${first[@]}" >/dev/null
echo "first analysed frame, headless, warm (median of 20): $(median_seconds 20 "$quavomat" "${first[@]}") s"
echo "first analysed frame in the window, offscreen (median of 10): $(median_seconds 10 \
  "$quavomat" --source test --frames 1 --midi none) s"

# Launch until the X server has the program's top-level window, polled every few milliseconds.
if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null; then
  display=:$(( 90 + RANDOM % 100 ))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do DISPLAY=$display xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done
  times=()
  for _ in $(seq 5); do
    start=$(date +%s%N)
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$quavomat" --source test --midi none >/dev/null 2>&1 &
    app=$!
    until DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '("quavomat"'; do :; done
    times+=($(( $(date +%s%N) - start )))
    kill -TERM "$app"; wait "$app" || true
  done
  printf '%s\n' "${times[@]}" | sort -n |
    awk '{ t[NR] = $1 } END { printf "window on the X server, Xvfb (median of %d): %.4f s\n", NR, t[int((NR + 1) / 2)] / 1e9 }'
fi

rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
echo "peak resident memory, headless --midi none, 100 frames: $(rss "$quavomat" --headless --source test --frames 100 --midi none) KB"
echo "peak resident memory, headless --midi synth, 100 frames: $(rss "$quavomat" --headless --source test --frames 100 --midi synth) KB"

# CPU of a live run: user + system time over wall time, start-up included.
usage=$(mktemp)
/usr/bin/time -o "$usage" -f '%e %U %S' timeout -s INT "$live" "$quavomat" --headless --source test --midi none \
  >/dev/null 2>&1 || true
tail -1 "$usage" | awk -v s="$live" '{ printf "CPU of a %d s live run, --midi none: %.2f %% of one core (%.2f s of CPU)\n", s, 100 * ($2 + $3) / $1, $2 + $3 }'
# The same in the window (offscreen: the same painting into the backing store, no server).
/usr/bin/time -o "$usage" -f '%e %U %S' timeout -s INT "$live" "$quavomat" --source test --midi none \
  >/dev/null 2>&1 || true
tail -1 "$usage" | awk -v s="$live" '{ printf "CPU of a %d s live run in the window, --midi none: %.2f %% of one core (%.2f s of CPU)\n", s, 100 * ($2 + $3) / $1, $2 + $3 }'
rm -f "$usage"

# Where the window's steady state goes, per thread: Qt's pool threads ("Thread (pooled)") must
# not appear once the window is up (they only paint the first, full frame).
if command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1; then
  "$quavomat" --source test --midi none >/dev/null 2>&1 &
  app=$!
  sleep 3
  perf stat --per-thread -e task-clock -p "$app" -x, -o "$usage" -- sleep 20 >/dev/null 2>&1 || true
  kill -INT "$app"; wait "$app" || true
  awk -F, '/task-clock/ { name = $1; sub(/-[0-9]+$/, "", name); ms[name] += $2 + 0 }
    END { for (n in ms) { total += ms[n]; printf "  steady state, thread %s: %.1f ms of CPU in 20 s\n", n, ms[n] }
          printf "window steady state (20 s after 3 s): %.2f %% of one core\n", total / 200 }' "$usage"
  rm -f "$usage"
fi
