"""The built program against real peers: its MIDI file read back by mido, its WAV file, and
its bytes arriving at a JACK MIDI reader. Usage: outputs_e2e.py QUAVOMAT [record|jack]"""
import array
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

import mido

from e2e_media import make_sequence

QUAVOMAT = sys.argv[1]


def read_log(path):
    """[(frame, "90 3C 60"), ...] from a MIDI log."""
    with open(path) as f:
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1].strip()) for line in f]


class Recordings(unittest.TestCase):
    def test_midi_file_and_wav_hold_the_whole_run(self):
        with tempfile.TemporaryDirectory() as d:
            source = make_sequence(d, 30)
            log, mid, wav = f"{d}/run.log", f"{d}/run.mid", f"{d}/run.wav"
            run = subprocess.run([QUAVOMAT, "--headless", "--source", source, "--midi-log", log, "--record", mid,
                                  "--wav", wav, "--velocity", "--pattern", "4"], capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            logged = read_log(log)
            self.assertGreater(len(logged), 65 + 8, "the ball plays notes")
            self.assertFalse(os.path.exists(mid + ".part"))

            midi = mido.MidiFile(mid)
            self.assertEqual(midi.type, 0)
            now, recorded = 0.0, []
            for message in midi:
                now += message.time
                if not message.is_meta:
                    recorded.append((round(now * 1000), message.hex().upper()))
            self.assertEqual([m for _, m in recorded], [m for _, m in logged])
            # Frame k (1-based) has the timestamp (k - 1) / 15 s; start-up is at 0.
            for (ms, message), (frame, _) in zip(recorded, logged):
                expected = 0 if frame == 0 else (frame - 1) * 1000 / 15
                self.assertAlmostEqual(ms, expected, delta=2, msg=f"frame {frame}: {message}")

            with wave.open(wav) as w:
                rate, frames = w.getframerate(), w.getnframes()
                samples = array.array("h", w.readframes(frames))
            seconds = frames / rate
            self.assertAlmostEqual(seconds, 29 / 15 + 2.0, delta=0.1)  # the run plus the release tail
            self.assertGreater(max(abs(s) for s in samples), 1000, "notes were played: not silent")


    def test_a_signal_still_completes_the_recordings(self):
        with tempfile.TemporaryDirectory() as d:
            log, mid, wav = f"{d}/run.log", f"{d}/run.mid", f"{d}/run.wav"
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--midi-log", log,
                                    "--record", mid, "--wav", wav], stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not (os.path.exists(log) and len(read_log(log)) > 70):
                time.sleep(0.05)
            run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            self.assertFalse(os.path.exists(mid + ".part") or os.path.exists(wav + ".part"))
            logged = [m for _, m in read_log(log)]
            recorded = [m.hex().upper() for m in mido.MidiFile(mid) if not m.is_meta]
            self.assertEqual(recorded, logged)
            self.assertEqual(recorded[-1], "B9 78 00", "the shutdown's silence is in the file")
            with wave.open(wav) as w:
                self.assertGreater(w.getnframes(), 0)


class Jack(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=f"quavomat-e2e-{os.getpid()}", JACK_NO_START_SERVER="1")
        # Synchronous (-S): a reader that the loaded machine runs late delays the cycle instead of
        # missing the buffer that the next cycle overwrites, as it would without real-time threads.
        self.jackd = subprocess.Popen(["jackd", "-S", "-n", self.env["JACK_DEFAULT_SERVER"], "--no-realtime", "-d", "dummy",
                                       "-r", "48000", "-p", "256"], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.assertTrue(self.eventually(lambda: subprocess.run(["jack_lsp"], env=self.env, capture_output=True, timeout=10)
                                        .returncode == 0))
        self.dump = subprocess.Popen(["stdbuf", "-oL", "jack_midi_dump"], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        # A reader thread, so a missing event ends the test instead of hanging it.
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.dump.stdout], daemon=True).start()
        self.assertTrue(self.eventually(lambda: "midi-monitor:input" in subprocess.run(
            ["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10).stdout))

    def tearDown(self):
        self.jackd.terminate()  # the server first: stopped after its clients, it lingers
        self.jackd.wait(timeout=30)
        self.dump.kill()
        self.dump.wait()

    @staticmethod
    def eventually(check, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(0.05)
        return False

    def test_a_headless_run_arrives_complete_and_in_order(self):
        with tempfile.TemporaryDirectory() as d:
            source = make_sequence(d, 20)
            log = f"{d}/run.log"
            # Naming a live output plays the file at its real pace.
            run = subprocess.run([QUAVOMAT, "--headless", "--source", source, "--midi", "midi-monitor",
                                  "--midi-log", log, "--pattern", "4"], env=self.env, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            logged = [m for _, m in read_log(log)]
            received = []
            while len(received) < len(logged):
                try:
                    line = self.lines.get(timeout=20)
                except queue.Empty:
                    break
                words = line.split(":", 1)[1].split()  # "90 3c 60 note on (channel  0): ..."
                count = 2 if words[0][0] in "cdCD" else 3
                received.append(" ".join(w.upper() for w in words[:count]))
            self.assertEqual(received, logged)


    def test_a_port_named_in_another_case_is_found_and_named_once(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/run.log"
            run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "3", "--midi", "MIDI-Monitor",
                                  "--midi-log", log], env=self.env, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stderr.count("quavomat: MIDI output: midi-monitor:input (jack)\n"), 1, run.stderr)
            first = self.lines.get(timeout=20)
            self.assertEqual(first.split(":", 1)[1].split()[:3], ["80", "00", "00"], "the run's first message arrived")

    def received(self, count, seconds=20):
        """The monitor's next `count` events as "90 3C 60", fewer if it falls silent."""
        out = []
        while len(out) < count:
            try:
                line = self.lines.get(timeout=seconds)
            except queue.Empty:
                break
            words = line.split(":", 1)[1].split()
            out.append(" ".join(w.upper() for w in words[:2 if words[0][0] in "cdCD" else 3]))
        return out

    def ports(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10).stdout.split("\n")

    def test_a_failing_second_output_leaves_the_first_playing(self):
        with tempfile.TemporaryDirectory() as d:
            source = make_sequence(d, 20)
            log = f"{d}/run.log"
            run = subprocess.run([QUAVOMAT, "--headless", "--source", source, "--midi", "midi-monitor,Roland SC-88",
                                  "--midi-log", log, "--pattern", "4"], env=self.env, capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual(run.returncode, 1, "an output failed")
            problems = [line for line in run.stderr.splitlines()
                        if line.startswith("quavomat:") and "MIDI output: midi-monitor:input" not in line]
            self.assertEqual(len(problems), 1, run.stderr)
            self.assertIn('No MIDI output port matches "Roland SC-88"', problems[0])
            logged = [m for _, m in read_log(log)]
            self.assertEqual(self.received(len(logged)), logged)

    def test_a_listener_that_connects_late_hears_the_slots_programs_first(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/run.log"
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "virtual", "--pattern", "4",
                                    "--midi-log", log], env=self.env, stderr=subprocess.PIPE, text=True)
            self.assertTrue(self.eventually(lambda: "Quavomat:Quavomat" in self.ports()))
            self.assertTrue(self.eventually(lambda: os.path.exists(log) and len(read_log(log)) > 70))
            subprocess.run(["jack_connect", "Quavomat:Quavomat", "midi-monitor:input"], env=self.env, check=True)
            first = self.received(4)
            run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(first[:3], ["C0 00", "C1 10", "C2 20"])
            self.assertFalse(first[3].startswith("C"), "then the playing goes on")
            programs = [m for _, m in read_log(log) if m.startswith("C")]
            self.assertEqual(programs, ["C0 00", "C1 10", "C2 20"], "the log holds what was played, no greeting")

    # Our own word about a server that stands still was said only with --verbose.
    def test_a_server_that_stands_still_is_said_without_verbose(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/run.log"
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "virtual", "--midi-log", log],
                                   env=self.env, stderr=subprocess.PIPE, text=True)
            self.assertTrue(self.eventually(lambda: os.path.exists(log) and len(read_log(log)) > 70))
            self.jackd.send_signal(signal.SIGSTOP)
            try:
                run.send_signal(signal.SIGINT)
                time.sleep(1)  # the closing port waits for a cycle, at most 100 ms, and says so
            finally:
                # Its client's close waits for the server: only a server that goes on lets it end.
                self.jackd.send_signal(signal.SIGCONT)
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            self.assertIn("quavomat: MIDI output Quavomat:Quavomat: the JACK server ran no cycle for 100 ms; "
                          "the last messages may be lost\n", err)

    def test_two_instances_need_two_names(self):
        first = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "virtual", "--name", "cam1"],
                                 env=self.env, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(self.eventually(lambda: "cam1:cam1" in self.ports()))
            cases = [("another name", "cam2", 0, None), ("the same name", "cam1", 1, 'the name "cam1" is taken')]
            for what, name, status, message in cases:
                run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "5", "--midi", "virtual",
                                      "--name", name], env=self.env, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status, f"{what}: {run.stderr}")
                if message:
                    self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)
                    self.assertIn(message, run.stderr)
        finally:
            first.send_signal(signal.SIGINT)
            first.communicate(timeout=60)

    def test_a_synthesiser_whose_jack_name_is_taken_is_refused_in_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            env = self.only_jack_can_play(d)
            other = subprocess.Popen(["jack_midi_dump", "cam1-synth"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(self.eventually(lambda: "cam1-synth:input" in self.ports()))
                run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "5", "--midi", "synth",
                                      "--name", "cam1"], env=env, capture_output=True, text=True, timeout=60)
            finally:
                other.kill()
                other.wait()
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertIn('"cam1-synth" is taken by another JACK client', run.stderr)

    def only_jack_can_play(self, d):
        """No sound server at these addresses, an ALSA configuration without devices."""
        open(f"{d}/asound.conf", "w").close()
        return dict(self.env, PULSE_SERVER=f"unix:{d}/no-pulse", PIPEWIRE_REMOTE=f"{d}/no-pipewire",
                    ALSA_CONFIG_PATH=f"{d}/asound.conf")

    # The runs are ten seconds long: a synchronous server can take seconds to stop, and it must
    # stop while the run still plays.
    def test_the_server_stopping_mid_run_is_reported_and_the_run_goes_on(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/run.log"
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--frames", "150", "--midi",
                                    "midi-monitor", "--midi-log", log], env=self.env, stderr=subprocess.PIPE, text=True)
            self.assertTrue(self.eventually(lambda: os.path.exists(log) and len(read_log(log)) > 70, 20))
            self.jackd.terminate()
            self.jackd.wait(timeout=30)
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            self.assertIn("JACK server stopped", err)
            logged = read_log(log)
            self.assertEqual(logged[-1], (150, "B9 78 00"), "the run went on to its last frame and shut down")

    def restart_server(self):
        """Stops the server with its monitor and starts both again under the same name."""
        self.jackd.terminate()
        self.jackd.wait(timeout=30)
        self.dump.kill()
        self.dump.wait()
        self.setUp()

    def test_a_server_that_comes_back_is_rejoined_and_hears_the_programs_first(self):
        # The virtual port, a named port and the synthesiser through JACK: each comes back.
        cases = [("the virtual port and the synthesiser", "virtual,synth", "cam1:cam1",
                  ["MIDI output to cam1:cam1", "the synthesiser"]),
                 ("a named port", "midi-monitor", "cam1:to midi-monitor:input", ["MIDI output to midi-monitor:input"])]
        for what, outputs, port, said in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                log = f"{d}/run.log"
                run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", outputs, "--name", "cam1",
                                        "--pattern", "4", "--midi-log", log], env=self.only_jack_can_play(d),
                                       stderr=subprocess.PIPE, text=True)
                errors = queue.Queue()
                threading.Thread(target=lambda: [errors.put(line) for line in run.stderr], daemon=True).start()
                try:
                    self.assertTrue(self.eventually(lambda: port in self.ports(), 20), what)
                    self.assertTrue(self.eventually(lambda: os.path.exists(log) and len(read_log(log)) > 70, 20))
                    self.restart_server()
                    # Tried every two seconds: back within a few tries.
                    self.assertTrue(self.eventually(lambda: port in self.ports(), 20), f"{what}: {port} is back")
                    if "synth" in outputs:
                        self.assertTrue(self.eventually(lambda: "cam1-synth:left" in self.ports(), 20), what)
                    if port == "cam1:cam1":
                        subprocess.run(["jack_connect", port, "midi-monitor:input"], env=self.env, check=True)
                    first = self.received(4)
                    # Said once each: the loss, then the return.
                    self.assertTrue(self.eventually(lambda: errors.qsize() >= 2 * len(said), 20), what)
                finally:
                    run.send_signal(signal.SIGINT)
                    run.wait(timeout=60)
                self.assertEqual(run.returncode, 0, what)
                self.assertEqual(first[:3], ["C0 00", "C1 10", "C2 20"], what)
                self.assertFalse(first[3].startswith("C"), f"{what}: then the notes")
                lines = []
                while not errors.empty():
                    lines.append(errors.get().rstrip("\n"))
                lines = [line for line in lines if "MIDI output: midi-monitor:input (jack)" not in line]
                lost = [line for line in lines if "The JACK server stopped" in line]
                back = [line for line in lines if "The JACK server is back" in line]
                self.assertEqual(len(lost), len(said), f"{what}: {lines}")
                self.assertEqual(len(back), len(said), f"{what}: {lines}")
                self.assertEqual(len(lines), 2 * len(said), f"{what}: nothing else is said: {lines}")
                for name in said:
                    self.assertTrue(any(name in line for line in back), f"{what}: {name} is said back: {lines}")
                programs = [m for _, m in read_log(log) if m.startswith("C")]
                self.assertEqual(programs, ["C0 00", "C1 10", "C2 20"], f"{what}: the log holds what was played")

    def test_the_server_stopping_under_the_synthesiser_is_said_once_in_our_words(self):
        with tempfile.TemporaryDirectory() as d:
            # Only JACK can play: no sound server at these addresses, an ALSA configuration without devices.
            open(f"{d}/asound.conf", "w").close()
            env = dict(self.env, PULSE_SERVER=f"unix:{d}/no-pulse", PIPEWIRE_REMOTE=f"{d}/no-pipewire",
                       ALSA_CONFIG_PATH=f"{d}/asound.conf")
            log = f"{d}/run.log"
            # Runs until stopped: a synchronous server can take seconds to stop, and the run must
            # still be playing when it has.
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "synth",
                                    "--midi-log", log], env=env, stderr=subprocess.PIPE, text=True)
            try:
                self.assertTrue(self.eventually(lambda: "Quavomat-synth:left" in subprocess.run(
                    ["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10).stdout, 20))
                self.jackd.terminate()
                self.jackd.wait(timeout=30)

                def last_frame():
                    logged = read_log(log) if os.path.exists(log) else []
                    return logged[-1][0] if logged else 0
                gone_at = last_frame()
                # Two seconds of the test pattern after the server is gone: presses enough to say it.
                self.assertTrue(self.eventually(lambda: last_frame() >= gone_at + 30, 60), "the run played on")
            finally:
                run.send_signal(signal.SIGINT)
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(err, "quavomat: The JACK server stopped; the synthesiser plays on without sound\n")
            self.assertEqual(read_log(log)[-1][1], "B9 78 00", "the run shut down with its silence")


def free_udp_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def frames_of_log(logged):
    """{frame: ([(note, velocity, channel)] pressed, [(note, channel)] ended by the countdown)}.
    A press is a note-off directly followed by the note-on of the same key; any other note-off
    of a frame is the countdown's."""
    out = {}
    for i, (frame, message) in enumerate(logged):
        presses, releases = out.setdefault(frame, ([], []))
        b = [int(x, 16) for x in message.split()]
        if b[0] & 0xF0 == 0x90:
            presses.append((b[1], b[2], b[0] & 0x0F))
        elif b[0] & 0xF0 == 0x80:
            nxt = [int(x, 16) for x in logged[i + 1][1].split()] if i + 1 < len(logged) else []
            if not (nxt and nxt[0] == 0x90 + (b[0] & 0x0F) and nxt[1] == b[1] and logged[i + 1][0] == frame):
                releases.append((b[1], b[0] & 0x0F))
    return out


class Osc(unittest.TestCase):
    def test_presses_releases_and_cells_of_a_known_sequence_match_its_midi_log(self):
        with tempfile.TemporaryDirectory() as d:
            source = make_sequence(d, 30)
            log, port = f"{d}/run.log", free_udp_port()
            dump = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
            lines = queue.Queue()
            threading.Thread(target=lambda: [lines.put(line) for line in dump.stdout], daemon=True).start()
            try:
                # Ready once it prints a probe of ours.
                deadline, ready = time.monotonic() + 10, False
                while not ready and time.monotonic() < deadline:
                    subprocess.run(["oscsend", "127.0.0.1", str(port), "/probe"], check=True)
                    try:
                        ready = "/probe" in lines.get(timeout=0.1)
                    except queue.Empty:
                        pass
                self.assertTrue(ready, "oscdump listens")
                while not lines.empty():
                    lines.get()
                run = subprocess.run([QUAVOMAT, "--headless", "--source", source, "--midi-log", log, "--velocity",
                                      "--pattern", "4", "--osc", f"127.0.0.1:{port}"], capture_output=True, text=True,
                                     timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                logged = read_log(log)
                frames = max(frame for frame, _ in logged)
                received = []
                while not received or received[-1][0] != "/quavomat/cells" or received[-1][1] != frames:
                    try:
                        words = lines.get(timeout=20).split()[1:]  # after oscdump's time tag
                    except queue.Empty:
                        break
                    path, args = words[0], words[2:]
                    if path == "/probe":
                        continue
                    if path == "/quavomat/frame":
                        frame = int(args[0])
                    received.append((path, frame, args))
            finally:
                dump.kill()
                dump.wait()
            self.assertEqual([f for p, f, _ in received if p == "/quavomat/frame"], list(range(1, frames + 1)))
            expected = frames_of_log(logged)
            self.assertTrue(any(expected[k][0] for k in expected if k > 0), "the ball presses switches")
            self.assertTrue(any(expected[k][1] for k in expected if k > 0), "and the countdown ends notes")
            for k in range(1, frames + 1):
                of_frame = [(p, a) for p, f, a in received if f == k]
                self.assertEqual(of_frame[0][0], "/quavomat/frame", f"frame {k} first")
                presses = [tuple(int(x) for x in a[1:]) for p, a in of_frame if p == "/quavomat/press"]
                releases = [tuple(int(x) for x in a[1:]) for p, a in of_frame if p == "/quavomat/release"]
                self.assertEqual((presses, releases), expected.get(k, ([], [])), f"frame {k}")
                cells = [a for p, a in of_frame if p == "/quavomat/cells"]
                self.assertEqual(len(cells), 1, f"frame {k}")
                self.assertEqual(cells[0][:2], ["32", "24"], "the small grid")
                self.assertTrue(cells[0][2].startswith("[768"), f"32 x 24 levels: {cells[0][2]}")

    def test_a_bad_target_is_one_line_and_a_bad_option_a_usage_error(self):
        cases = [("no such host", "no-such-host.invalid:9000", 1, "OSC target no-such-host.invalid:9000"),
                 ("no port", "127.0.0.1", 2, "--osc: '127.0.0.1' has no port (HOST:PORT)")]
        for what, target, status, message in cases:
            run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "3", "--midi", "none",
                                  "--osc", target], capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, status, f"{what}: {run.stderr}")
            self.assertIn(message, run.stderr.splitlines()[0], what)


if __name__ == "__main__":
    suite = {"record": Recordings, "jack": Jack, "osc": Osc}[sys.argv[2]]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
