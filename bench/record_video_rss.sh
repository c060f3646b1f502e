#!/usr/bin/env bash
# Peak memory of a pulled headless run (a file analysed as fast as it decodes) with and without
# --record-video, at 500 and 4,500 frames of 160 x 120 MJPEG: the recording's cost should not
# grow with the length of the run. Also checks that the recording holds every analysed frame.
#   QUAVOMAT_BUILD=build bench/record_video_rss.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
runs=${1:-3}
media=$(mktemp -d)
trap 'rm -rf "$media"' EXIT
usage="$media/usage"
# max_rss_mb ARGS...: the smallest peak RSS over the runs, in MB.
max_rss_mb() {
  local i
  for ((i = 0; i < runs; ++i)); do
    rm -f "$media/take.mkv"
    /usr/bin/time -o "$usage" -f '%M' "$quavomat" --headless --midi none "$@" >/dev/null 2>&1 ||
      { echo "bench: failed: $*" >&2; exit 1; }
    tail -1 "$usage"
  done | sort -n | head -1 | awk '{ printf "%.1f", $1 / 1024 }'
}
analysed() { "$quavomat" --headless --midi none --stats --source "$1" 2>/dev/null | awk '/^frames analysed:/ { print $3 }'; }
for frames in 500 4500; do
  clip="$media/ball$frames.mkv"
  gst-launch-1.0 -q videotestsrc pattern=ball num-buffers="$frames" ! video/x-raw,width=160,height=120,framerate=15/1 \
    ! jpegenc ! matroskamux ! filesink location="$clip"
  without=$(max_rss_mb --source "$clip")
  with=$(max_rss_mb --source "$clip" --record-video "$media/take.mkv")
  echo "$frames frames: peak RSS $without MB without, $with MB with --record-video" \
       "(+$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.1f", a - b }') MB);" \
       "frames analysed $(analysed "$clip"), frames in the recording $(analysed "$media/take.mkv")"
done
