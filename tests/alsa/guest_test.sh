#!/usr/bin/env bash
# The guest of in_guest.sh: the command's status and both outputs come back apart; it runs where
# it was started with the caller's environment, on this machine's files, with a sequencer and
# without network; its writes vanish; it is stopped at its time-out; one that cannot start says
# why; nothing is left behind.
# Usage: guest_test.sh IN_GUEST
set -uo pipefail
in_guest=$1
failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "on the host" >kept
# A folder of temporaries of its own: other guests may be running beside this one.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

# One boot for everything the command sees.
QUAVOMAT_GUEST_PROBE="a value with 'quotes' and spaces" \
  "$in_guest" bash -c '
    echo "out: $(pwd) $(cat kept) [$QUAVOMAT_GUEST_PROBE]"
    echo "err: $(ls /dev/snd/seq)" >&2
    echo "interfaces: $(ls /sys/class/net | tr "\n" " ")"
    echo changed >kept && echo "written: $(cat kept)"
    touch new-file /usr/new-file && echo "created"
    exit 3' >"$work/stdout" 2>"$work/stderr"
check "the command's status" 3 $?
check "its standard output" "out: $work on the host [a value with 'quotes' and spaces]
interfaces: lo 
written: changed
created" "$(cat "$work/stdout")"
check "its standard error" "err: /dev/snd/seq" "$(cat "$work/stderr")"
check "what it wrote is gone" "on the host" "$(cat kept)"
check "what it created is gone" "" "$(ls new-file /usr/new-file 2>/dev/null)"

started=$SECONDS
"$in_guest" --timeout 8 sleep 600 >/dev/null 2>"$work/stderr"
check "a command that runs too long: status" 124 $?
check "and the reason" "in_guest: the guest did not finish within 8 s" "$(grep -o 'in_guest: the guest did not finish within 8 s' "$work/stderr")"
check "and within the time-out" yes "$([ $((SECONDS - started)) -le 18 ] && echo yes || echo no)"

# A guest that cannot start says why, in its own status.
QUAVOMAT_GUEST_ACCEL=no-such-accelerator "$in_guest" true >/dev/null 2>"$work/stderr"
check "a guest that cannot start: status" 125 $?
check "and why" "in_guest: qemu: qemu-system-x86_64: invalid accelerator no-such-accelerator" \
  "$(grep -o 'in_guest: qemu: .*invalid accelerator.*' "$work/stderr")"

check "no temporary folder is left" "" "$(ls "$TMPDIR")"
[ "$failures" -eq 0 ]
