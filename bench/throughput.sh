#!/usr/bin/env bash
# Headless throughput on a 160 x 120 PNG sequence and a 640 x 480 MJPEG AVI (both made here with
# GStreamer, 1500 frames each), and where a frame's time goes.
#   QUAVOMAT_BUILD=build bench/throughput.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
runs=${1:-5}
media=$(mktemp -d)
trap 'rm -rf "$media"' EXIT

"$build/bench/capture_bench" throughput "$media" "$runs" >"$media/capture.txt"
figure() { awk -v k="$1" -v f="$2" '$1 == k && $2 == f { print $3 }' "$media/capture.txt"; }

echo "# headless throughput, median of $runs runs; µs are per frame"
printf '%-9s %7s %8s %8s %8s %8s %8s %8s %7s\n' input fps decode convert capture program ours midi-log ours%
for input in png160 mjpeg640; do
  case $input in
    png160) source="$media/png/frame%05d.png" ;;
    mjpeg640) source="$media/clip-640x480-mjpeg.avi" ;;
  esac
  frames=$(figure "$input" frames)
  all=$(median_seconds "$runs" "$quavomat" --headless --source "$source" --midi none)
  one=$(median_seconds "$runs" "$quavomat" --headless --source "$source" --midi none --frames 1)
  logged=$(median_seconds "$runs" "$quavomat" --headless --source "$source" --midi none --midi-log "$media/midi.log")
  # Start-up and shutdown are in both the full and the one-frame run: their difference is the
  # steady cost of frames - 1 frames. capture_bench leaves its first frame out the same way.
  awk -v n="$frames" -v all="$all" -v one="$one" -v logged="$logged" -v input="$input" \
      -v dec="$(figure "$input" decode_s)" -v conv="$(figure "$input" decode_convert_s)" \
      -v cap="$(figure "$input" capture_s)" 'BEGIN {
    whole = (all - one) / (n - 1) * 1e6
    decode = dec * 1e6; convert = (conv - dec) * 1e6; capture = cap * 1e6
    ours = whole - capture; midi = (logged - all) / (n - 1) * 1e6
    printf "%-9s %7.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %6.0f%%\n", input, 1e6 / whole, decode, convert,
           capture, whole, ours, midi, 100 * ours / whole
  }'
done
cat <<'NOTE'
# decode: the decoder alone; convert: what crop, scale and colour conversion add to it; capture: the
# whole capture as the program pulls it (its copy overlaps decoding on another thread); program: a
# headless run; ours: what the program adds to the capture (analysis, drawing, the frame tick);
# midi-log: what --midi-log adds. Wall time per frame, start-up left out.
NOTE

