#!/usr/bin/env bash
# CPU of a file whose rate is above the analysed 15 frames per second: a 10 s, 30 fps,
# 1920 x 1080 MJPEG AVI, pulled headless (as fast as it decodes) and played at its own pace in
# the window (offscreen, 140 analysed frames, so the run ends before the file does).
#   QUAVOMAT_BUILD=build bench/file_decode.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
runs=${1:-3}
media=$(mktemp -d)
trap 'rm -rf "$media"' EXIT
clip="$media/ball1080p30.avi"
gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=300 ! video/x-raw,width=1920,height=1080,framerate=30/1 \
  ! jpegenc ! avimux ! filesink location="$clip"
usage=$(mktemp)
for ((i = 0; i < runs; ++i)); do
  /usr/bin/time -o "$usage" -f '%e %U %S' "$quavomat" --headless --source "$clip" --midi none >/dev/null 2>&1
  tail -1 "$usage" | awk '{ printf "pulled headless, 300 frames: %.2f s of CPU in %.2f s\n", $2 + $3, $1 }'
  /usr/bin/time -o "$usage" -f '%e %U %S' "$quavomat" --source "$clip" --midi none --frames 140 >/dev/null 2>&1
  tail -1 "$usage" | awk '{ printf "live in the window, 140 frames: %.2f s of CPU in %.2f s (%.1f %% of one core)\n", $2 + $3, $1, 100 * ($2 + $3) / $1 }'
done
rm -f "$usage"
