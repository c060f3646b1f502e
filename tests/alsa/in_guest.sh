#!/usr/bin/env bash
# Runs one command inside a small virtual machine that has an ALSA sequencer, and returns its
# standard output, standard error and exit status as if it had run here.
#
#   tests/alsa/in_guest.sh [--timeout SECONDS] COMMAND [ARGUMENTS...]
#
# The guest is Debian's own kernel (linux-image-amd64) under qemu-system-x86, with a busybox
# initramfs that loads the sequencer (snd-seq, snd-seq-dummy: "Midi Through"; snd-virmidi), mounts
# this machine's root read-only over virtio-9p with a tmpfs on top (so the built program and every
# library run unchanged, and whatever the command writes vanishes), runs the command as root in
# the same working directory and environment, and powers off. The guest has no network. Its only
# way out is a second 9p share, a temporary folder here that holds the command, its output and
# its status, and that is removed afterwards.
#
# Status: the command's; 124 when the guest did not finish in time (default 240 s), 125 when it
# could not be started or did not run the command; the reason and the guest's console go to
# standard error then. QUAVOMAT_GUEST_ACCEL=kvm|tcg overrides the choice of accelerator, which is
# otherwise KVM where a probe boot shows that it works, else TCG (emulation, a few seconds slower).
set -euo pipefail

timeout_s=240
if [ "${1:-}" = --timeout ]; then
  timeout_s=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "in_guest: usage: in_guest.sh [--timeout SECONDS] COMMAND [ARGUMENTS...]" >&2
  exit 125
fi

fail() {
  echo "in_guest: $*" >&2
  exit 125
}

qemu=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is not installed (scripts/setup installs it)"
busybox=/bin/busybox
# busybox writes its list one applet per write: grep -q would leave early and the SIGPIPE would
# fail the pipeline now and then, so the whole list is read first.
applets=$([ -x "$busybox" ] && "$busybox" --list 2>/dev/null || true)
grep -qx insmod <<<"$applets" || fail "$busybox (busybox-static) is not installed"
# The newest installed kernel that has the sequencer among its modules.
kernel_version=
for dir in $(ls -d /lib/modules/*/ 2>/dev/null | sort -V -r); do
  v=$(basename "$dir")
  if [ -r "/boot/vmlinuz-$v" ] && [ -e "$dir/kernel/sound/core/seq/snd-seq.ko" ]; then
    kernel_version=$v
    break
  fi
done
[ -n "$kernel_version" ] || fail "no kernel with the ALSA sequencer in /boot and /lib/modules (linux-image-amd64)"
modules_dir=/lib/modules/$kernel_version

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quavomat-guest.XXXXXX")
guest=
trap 'rm -rf "$tmp"' EXIT
# Stopped from outside (a test's time-out, Ctrl-C): the guest goes too, and its folder.
trap '[ -z "$guest" ] || kill "$guest" 2>/dev/null; wait; exit 143' TERM INT HUP
mkdir "$tmp/out" "$tmp/initramfs"

# The modules in an order that loads each after those it needs.
declare -A loaded=()
load_order=()
add_module() {
  local name=${1//_/-} dep file
  [ -z "${loaded[$name]:-}" ] || return 0
  loaded[$name]=1
  file=$(modinfo -k "$kernel_version" -F filename "$1" 2>/dev/null) || fail "module $1 is missing from $modules_dir"
  # Built into the kernel: nothing to load.
  [ "${file#/}" != "$file" ] || return 0
  for dep in $(modinfo -k "$kernel_version" -F depends "$1" | tr ',' ' '); do add_module "$dep"; done
  load_order+=("$file")
}
for m in virtio_pci 9pnet_virtio 9p overlay snd-seq snd-seq-dummy snd-virmidi; do add_module "$m"; done

root=$tmp/initramfs
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev" "$root/lower" "$root/rw" "$root/new"
cp "$busybox" "$root/bin/busybox"
modules_list=
for file in "${load_order[@]}"; do
  cp "$file" "$root/lib/modules/"
  modules_list+=" $(basename "$file")"
done

# The command, in the caller's folder and environment, written where the guest finds it.
{
  echo "cd $(printf %q "$PWD") || exit 125"
  # All but what belongs to this shell, some of which the guest's shell would refuse to set.
  export -p | grep -v -E '^declare -[a-z]+ (PWD|OLDPWD|SHLVL|_|SHELLOPTS|BASHOPTS|BASH_[A-Z_]+|UID|EUID|PPID)='
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$tmp/out/command"

cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
say() { echo "in_guest: \$*" > /dev/ttyS0; }
finish() { sync; poweroff -f; }
for m in$modules_list; do
  insmod /lib/modules/\$m || { say "cannot load \$m"; finish; }
done
# The host's root, read-only, under a tmpfs that takes every write.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /lower || { say "cannot mount the host's root"; finish; }
mount -t tmpfs -o size=75% rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work root /new || { say "cannot mount the overlay"; finish; }
mount -t proc proc /new/proc || say "cannot mount /proc"
mount -t sysfs sys /new/sys
mount -t devtmpfs dev /new/dev
mkdir -p /new/dev/shm /new/dev/pts /new/run
mount -t tmpfs shm /new/dev/shm
mount -t devpts pts /new/dev/pts
mount -t tmpfs run /new/run
out=$(printf %q "$tmp/out")
mkdir -p /new\$out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out /new\$out || { say "cannot mount the output share"; finish; }
[ -e /new/dev/snd/seq ] || say "no /dev/snd/seq"
chroot /new /bin/bash \$out/command > /new\$out/stdout 2> /new\$out/stderr < /new/dev/null
echo \$? > /new\$out/status
finish
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$tmp/initramfs.cpio" || fail "cannot pack the initramfs (cpio)"

# One processor: emulating two ran the ALSA tests at less than half the speed (68 s against 31 s
# for `ctest -L alsa` on two cores).
boot() {  # boot <accelerator> <seconds>
  local cpu=max
  [ "$1" = kvm ] && cpu=host
  timeout --kill-after=5 "$2" "$qemu" -nodefaults -no-user-config -machine q35,accel="$1" -cpu "$cpu" \
    -smp 1 -m 1536 -display none -monitor none -nic none -no-reboot \
    -serial "file:$tmp/console" \
    -kernel "/boot/vmlinuz-$kernel_version" -initrd "$tmp/initramfs.cpio" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=out,path="$tmp/out",security_model=none \
    -device virtio-9p-pci,fsdev=out,mount_tag=out \
    >"$tmp/qemu.log" 2>&1 &
  # Waited for in the background, so that a signal to this script is handled at once.
  guest=$!
  local status=0
  wait "$guest" || status=$?
  guest=
  return "$status"
}

accel=${QUAVOMAT_GUEST_ACCEL:-}
if [ -z "$accel" ]; then
  accel=tcg
  # KVM needs the processor's virtualisation; a /dev/kvm without it (a paravirtual one) hangs
  # in the kernel's first instructions, and so may one that cannot run this kernel: a probe
  # boot that must finish within seconds decides.
  if grep -qwE 'vmx|svm' /proc/cpuinfo && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    mv "$tmp/out/command" "$tmp/command"
    echo "exit 0" >"$tmp/out/command"
    if boot kvm 15 && [ "$(cat "$tmp/out/status" 2>/dev/null)" = 0 ]; then accel=kvm; fi
    rm -f "$tmp/out/status" "$tmp/out/stdout" "$tmp/out/stderr" "$tmp/console"
    mv "$tmp/command" "$tmp/out/command"
  fi
fi

started=$SECONDS
status=0
boot "$accel" "$timeout_s" || status=$?
if [ ! -e "$tmp/out/status" ]; then
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "in_guest: the guest did not finish within $timeout_s s ($accel)" >&2
    code=124
  else
    echo "in_guest: the guest did not run the command ($accel, qemu status $status)" >&2
    code=125
  fi
  sed 's/^/in_guest: qemu: /' "$tmp/qemu.log" >&2
  [ ! -e "$tmp/console" ] || tail -n 30 "$tmp/console" | sed 's/^/in_guest: console: /' >&2
  exit "$code"
fi
cat "$tmp/out/stdout"
cat "$tmp/out/stderr" >&2
grep -h '^in_guest:' "$tmp/console" >&2 || true
[ -z "${QUAVOMAT_GUEST_VERBOSE:-}" ] || echo "in_guest: $accel, $((SECONDS - started)) s" >&2
exit "$(cat "$tmp/out/status")"
