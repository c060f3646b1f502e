#!/usr/bin/env python3
"""Soak run against a JACK server that goes away: the built program, headless, on the test
pattern at 60 frames per second, playing to its virtual port and its synthesiser on a private
JACK dummy server and sending OSC to a receiver here, with random chord and instrument changes
every second. The server is stopped and started again twice during the run, and the OSC
receiver goes away for a few seconds once. Checks:

- before the first restart and after each, NAME:NAME and NAME-synth:left are on the server;
- each loss and each return is said once per output;
- the OSC messages arrive, and again after the receiver came back;
- every note-on was ended on its channel once the run was stopped with SIGINT;
- the resident memory did not grow after the warm-up (the first tenth of the run) by more than
  --memory-slack-kib.

QUAVOMAT_SOAK_JACK_SECONDS in the environment overrides --seconds.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import soak

PORT_TIMEOUT = 20  # seconds; the program tries to rejoin every 2 s


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True, help="the quavomat binary")
    p.add_argument("--seconds", type=float, default=600, help="length of the run")
    p.add_argument("--work", default=".", help="folder for the MIDI log and the program's output")
    p.add_argument("--seed", type=int, default=20240501)
    p.add_argument("--memory-slack-kib", type=int, default=2048,
                   help="how far the resident memory may rise within a stretch between restarts")
    p.add_argument("--restart-slack-kib", type=int, default=24576,
                   help="how far each restart may raise the resident memory, over the whole run")
    p.add_argument("--no-memory-check", action="store_true",
                   help="skip the memory check (sanitizer builds, whose allocators hold freed memory back)")
    args = p.parse_args()
    if os.environ.get("QUAVOMAT_SOAK_JACK_SECONDS"):
        args.seconds = float(os.environ["QUAVOMAT_SOAK_JACK_SECONDS"])
    if args.seconds < 30:
        p.error(f"--seconds {args.seconds:g}: at least 30 s are needed for two restarts and their returns")
    return args


class Server:
    """A JACK dummy server under a name of its own, stopped and started again on demand."""

    def __init__(self, name):
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_START_SERVER="1")
        self.process = None

    def start(self):
        # Synchronous (-S), as the other JACK tests run it: a late client delays the cycle.
        self.process = subprocess.Popen(["jackd", "-S", "-n", self.env["JACK_DEFAULT_SERVER"], "--no-realtime",
                                         "-d", "dummy", "-r", "48000", "-p", "256"], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: self.listing() is not None, PORT_TIMEOUT):
            raise SystemExit("soak: FAIL: the JACK dummy server did not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)

    def listing(self):
        """jack_lsp's lines, or None when the server does not answer. A client that connects while
        the server is busy registering others can wait for ever: each try has its own time-out."""
        try:
            done = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.split("\n") if done.returncode == 0 else None

    def ports(self):
        return self.listing() or []


class OscReceiver:
    """Counts the datagrams that arrive on one UDP port; can go away and come back on it."""

    def __init__(self):
        self.count = 0
        self.socket = None
        self.port = None
        self.open()

    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", self.port or 0))
        self.port = s.getsockname()[1]
        self.socket = s
        threading.Thread(target=self.receive, args=(s,), daemon=True).start()

    def receive(self, s):
        while True:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if data.startswith(b"/quavomat/"):
                self.count += 1

    def close(self):
        self.socket.close()


def wait_for(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


def check_memory(samples, stretches, stretch_slack_kib, restart_slack_kib):
    """Flat within each stretch between restarts; over the whole run (from the end of the first
    stretch's warm-up) at most restart_slack_kib higher for each restart."""
    problems = []
    levels = []
    for number, (start, end) in enumerate(stretches, 1):
        rss = [kib for at, kib in samples if start <= at < end]
        if len(rss) < 5:
            problems.append(f"only {len(rss)} memory samples in stretch {number} ({start:.0f} to {end:.0f} s)")
            continue
        levels.append(rss[0])
        print(f"soak: resident memory from {start:.0f} to {end:.0f} s: {rss[0]} to {rss[-1]} KiB, "
              f"peak {max(rss)} KiB (+{max(rss) - rss[0]} KiB, {stretch_slack_kib} allowed)")
        if max(rss) - rss[0] > stretch_slack_kib:
            problems.append(f"resident memory grew from {rss[0]} KiB to {max(rss)} KiB between {start:.0f} and "
                            f"{end:.0f} s, more than the {stretch_slack_kib} KiB allowed")
    if levels:
        peak = max(kib for at, kib in samples if at >= stretches[0][0])
        allowed = stretch_slack_kib + restart_slack_kib * (len(stretches) - 1)
        print(f"soak: resident memory over the run: {levels[0]} KiB after warm-up, peak {peak} KiB "
              f"(+{peak - levels[0]} KiB, {allowed} allowed for {len(stretches) - 1} restarts)")
        if peak - levels[0] > allowed:
            problems.append(f"resident memory grew from {levels[0]} KiB to {peak} KiB over the run, more than the "
                            f"{allowed} KiB allowed")
    return problems


def main():
    args = parse_args()
    os.makedirs(args.work, exist_ok=True)
    name = "soak"
    wanted = [f"{name}:{name}", f"{name}-synth:left"]
    log_path = os.path.join(args.work, "soak-jack-midi.log")
    out_path = os.path.join(args.work, "soak-jack-output.txt")
    if os.path.exists(log_path):
        os.remove(log_path)
    # Only JACK can play: no sound server at these addresses, an ALSA configuration without devices.
    asound = os.path.join(args.work, "soak-jack-asound.conf")
    open(asound, "w").close()
    server = Server(f"quavomat-soak-{os.getpid()}")
    env = dict(server.env, QT_QPA_PLATFORM="offscreen", PULSE_SERVER=f"unix:{args.work}/no-pulse",
               PIPEWIRE_REMOTE=f"{args.work}/no-pipewire", ALSA_CONFIG_PATH=asound)
    osc = OscReceiver()
    cmd = [args.program, "--headless", "--source", "test", "--fps", "60", "--midi", "virtual,synth",
           "--name", name, "--osc", f"127.0.0.1:{osc.port}", "--midi-log", log_path,
           "--random-chord", "--random-instruments", "--switch-time", "1", "--seed", str(args.seed), "--stats"]
    problems = []
    samples = []  # (seconds since start, resident KiB)
    returns = []  # seconds each restart took to bring every wanted port back
    stretches = []  # (from, to) in seconds since start: the steady runs between restarts
    server.start()
    started = time.monotonic()
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, env=env)
        stop_sampling = threading.Event()

        def sample():
            while not stop_sampling.is_set():
                rss = soak.resident_kib(proc.pid)
                if rss is not None:
                    samples.append((time.monotonic() - started, rss))
                time.sleep(0.1)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        def until(at):
            while time.monotonic() - started < at and proc.poll() is None:
                time.sleep(0.1)

        try:
            if not wait_for(lambda: all(p in server.ports() for p in wanted), PORT_TIMEOUT):
                problems.append(f"at the start, {wanted} are not all on the server: {server.ports()}")
            stretch_from = args.seconds / 10
            for restart, at in enumerate((args.seconds / 3, 2 * args.seconds / 3), 1):
                until(at)
                stretches.append((stretch_from, time.monotonic() - started))
                server.stop()
                server.start()
                back_from = time.monotonic()
                if wait_for(lambda: all(p in server.ports() for p in wanted), PORT_TIMEOUT):
                    returns.append(time.monotonic() - back_from)
                else:
                    missing = [p for p in wanted if p not in server.ports()]
                    problems.append(f"after restart {restart}, {missing} did not come back within {PORT_TIMEOUT} s")
                # The outputs opened again allocate for a few seconds more.
                stretch_from = time.monotonic() - started + 5
                if restart == 1:
                    # The OSC receiver goes away for a while, halfway between the restarts.
                    until(args.seconds / 2)
                    before_gap = osc.count
                    osc.close()
                    time.sleep(3)
                    osc.open()
            after_gap = osc.count
            until(args.seconds)
            stretches.append((stretch_from, time.monotonic() - started))
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                problems.append("the program did not end within 60 s of SIGINT; killed")
            stop_sampling.set()
            sampler.join()
            server.stop()
    seconds = time.monotonic() - started
    after_gap = osc.count - after_gap
    with open(out_path, "rb") as f:
        output = f.read().decode(errors="replace")
    if proc.returncode != 0:
        problems.append(f"the program exited with status {proc.returncode}:\n{output}")

    lost = [l for l in output.splitlines() if "The JACK server stopped" in l]
    back = [l for l in output.splitlines() if "The JACK server is back" in l]
    # Each restart: one loss and one return for each of the two outputs.
    if len(lost) != 4 or len(back) != 4:
        problems.append(f"{len(lost)} losses and {len(back)} returns said for two restarts of two outputs, "
                        f"not 4 each:\n{output}")
    if before_gap == 0 or after_gap == 0:
        problems.append(f"{before_gap} OSC messages before the receiver went away, {after_gap} after it came back")

    log_problems, lines, sounding, note_ons, programs, layouts, last_frame = soak.follow_log(log_path)
    problems += log_problems
    for (channel, note), frame in sorted(sounding.items(), key=lambda item: item[1]):
        problems.append(f"note {note} on channel {channel}, started at frame {frame}, was never ended")
    # The scene and the random changes must really have happened, or the run proves nothing.
    if note_ons < seconds:
        problems.append(f"only {note_ons} note-ons in {seconds:.0f} s: the test pattern pressed hardly any switch")
    if programs < seconds / 4 or layouts < seconds / 4:
        problems.append(f"{programs} program changes and {layouts} layouts in {seconds:.0f} s: "
                        "the random changes did not run every second")

    stats = [l for l in output.splitlines() if "frames" in l.lower()]
    print(f"soak: {seconds:.0f} s at 60 fps, {last_frame} frames logged; {len(lines)} MIDI messages, "
          f"{note_ons} note-ons, all but {len(sounding)} ended; {programs} program changes, {layouts} layouts")
    print(f"soak: 2 JACK restarts, every port back after {', '.join(f'{r:.1f} s' for r in returns) or '-'}; "
          f"{len(lost)} losses and {len(back)} returns said; {before_gap + after_gap} OSC messages "
          f"({after_gap} after the receiver came back)")
    for line in stats:
        print(f"soak: the program: {line.strip()}")
    with open(os.path.join(args.work, "soak-jack-memory.txt"), "w") as f:
        f.writelines(f"{at:.1f} {rss}\n" for at, rss in samples)
    settled = [rss for at, rss in samples if at >= 5]  # the program started and opened its outputs
    if settled:
        print(f"soak: resident memory at 5 s {settled[0]} KiB, at the end {settled[-1]} KiB")
    if args.no_memory_check:
        print("soak: memory not checked")
    else:
        problems += check_memory(samples, stretches, args.memory_slack_kib, args.restart_slack_kib)
    for problem in problems[:40]:
        print(f"soak: FAIL: {problem}")
    if len(problems) > 40:
        print(f"soak: FAIL: ... and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
