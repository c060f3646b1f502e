# Shared by the benchmark scripts: the program, a quiet Qt, and a median of wall times.
# shellcheck shell=bash
build=${QUAVOMAT_BUILD:-build}
quavomat="$build/src/app/quavomat"
[ -x "$quavomat" ] || { echo "bench: $quavomat is not built (scripts/build $build)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen JACK_NO_START_SERVER=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

# median_seconds RUNS COMMAND...: the median wall time of RUNS runs, in seconds; output discarded.
median_seconds() {
  local runs=$1; shift
  local i start end
  for ((i = 0; i < runs; ++i)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    echo $(( end - start ))
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f\n", t[int((NR + 1) / 2)] / 1e9 }'
}
