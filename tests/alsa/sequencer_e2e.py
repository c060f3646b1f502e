"""The built program on a real ALSA sequencer: its ports as aconnect lists them, and its bytes as
aseqdump receives them. Runs where /dev/snd/seq exists and no JACK server runs (in_guest.sh
gives such a machine). Usage: sequencer_e2e.py QUAVOMAT [TEST...]: the classes Sequencer and Names, or single
tests such as Names.test_a_name_in_use_by_any_client_is_refused; all of them by default."""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from e2e_media import make_sequence  # noqa: E402

QUAVOMAT = sys.argv[1]
THROUGH = "Midi Through:Midi Through Port-0 14:0"


def read_log(path):
    """[(frame, "90 3C 60"), ...] from a MIDI log."""
    with open(path) as f:
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1].strip()) for line in f]


# aseqdump's names of the events the program sends, and the status nibble each stands for.
EVENTS = {"Note on": 0x90, "Note off": 0x80, "Control change": 0xB0, "Program change": 0xC0}


def as_bytes(line):
    """aseqdump's " 128:0   Note on   0, note 60, velocity 96" as "90 3C 60"; None for others."""
    parts = line.split(None, 1)
    if len(parts) < 2 or ":" not in parts[0]:
        return None
    rest = parts[1]
    for name, status in EVENTS.items():
        if rest.startswith(name):
            fields = rest[len(name):].split(",")
            channel = int(fields[0])
            values = [int(f.split()[-1]) for f in fields[1:]]
            return " ".join(f"{b:02X}" for b in [status + channel] + values)
    return None


def eventually(check, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def clients():
    return subprocess.run(["aconnect", "-l"], capture_output=True, text=True, check=True).stdout


class Dump:
    """aseqdump on a port, its events read on a thread so that a missing one ends the wait."""

    def __init__(self, port):
        self.process = subprocess.Popen(["stdbuf", "-oL", "aseqdump", "-p", port], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in self.process.stdout], daemon=True).start()
        # Subscribed once it says it waits.
        first = self.lines.get(timeout=30)
        assert first.startswith("Waiting for data"), first + self.process.stderr.read()

    def received(self, count, seconds=30):
        """The next `count` events as "90 3C 60", fewer if the port falls silent."""
        out = []
        while len(out) < count:
            try:
                line = self.lines.get(timeout=seconds)
            except queue.Empty:
                break
            message = as_bytes(line)
            if message:
                out.append(message)
        return out

    def close(self):
        self.process.kill()
        self.process.wait()


def start_virtual(name, log=None):
    args = [QUAVOMAT, "--headless", "--source", "test", "--midi", "virtual", "--name", name, "--pattern", "4"]
    return subprocess.Popen(args + (["--midi-log", log] if log else []), stderr=subprocess.PIPE, text=True)


def stop(run):
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=60)
    return err


class Sequencer(unittest.TestCase):
    def test_the_list_names_midi_through_and_says_nothing_of_jack(self):
        run = subprocess.run([QUAVOMAT, "--list-midi"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"{THROUGH}\talsa port\n", run.stdout)
        self.assertEqual(run.stderr, "", "no JACK server here is nothing to mention")

    def test_a_late_listener_on_the_virtual_port_hears_the_programs_then_the_notes(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/run.log"
            run = start_virtual("cam1", log)
            dump = None
            try:
                self.assertTrue(eventually(lambda: "client" in clients() and "'cam1'" in clients()), "client cam1")
                self.assertTrue(eventually(lambda: os.path.exists(log) and len(read_log(log)) > 70),
                                "the test pattern plays")
                dump = Dump("cam1:0")
                first = dump.received(4)
            finally:
                err = stop(run)
                if dump:
                    dump.close()
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(err, "", "the port is on ALSA, and no JACK server here is nothing to mention")
            self.assertEqual(first[:3], ["C0 00", "C1 10", "C2 20"])
            self.assertRegex(first[3], "^[89B]", "then the playing goes on")
            programs = [m for _, m in read_log(log) if m.startswith("C")]
            self.assertEqual(programs, ["C0 00", "C1 10", "C2 20"], "the log holds what was played, no greeting")

    def test_midi_through_receives_every_message_of_a_run_and_its_closing_silence(self):
        dump = Dump("Midi Through")
        try:
            with tempfile.TemporaryDirectory() as d:
                source = make_sequence(d, 30)
                log = f"{d}/run.log"
                run = subprocess.run([QUAVOMAT, "--headless", "--source", source, "--midi", "Midi Through",
                                      "--midi-log", log, "--pattern", "4"], capture_output=True, text=True,
                                     timeout=180)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, f"quavomat: MIDI output: {THROUGH} (alsa)\n")
                logged = [m for _, m in read_log(log)]
            self.assertGreater(len(logged), 65 + 8, "the ball plays notes")
            self.assertEqual(logged[-1], "B9 78 00")
            self.assertEqual(dump.received(len(logged)), logged)
        finally:
            dump.close()

class Names(unittest.TestCase):
    def test_a_name_in_use_by_any_client_is_refused(self):
        first = start_virtual("cam1")
        dump = Dump("Midi Through")  # a client of another program, called "aseqdump"
        try:
            self.assertTrue(eventually(lambda: "'cam1'" in clients()))
            cases = [("another name", "virtual", "cam2", 0, None),
                     ("the name of another instance", "virtual", "cam1", 1, 'the name "cam1" is taken'),
                     ("the same, for a port by name", "Midi Through", "cam1", 1, 'the name "cam1" is taken'),
                     ("the name of another program", "virtual", "aseqdump", 1, 'the name "aseqdump" is taken')]
            for what, output, name, status, message in cases:
                run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "5", "--midi", output,
                                      "--name", name], capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status, f"{what}: {run.stderr}")
                if message:
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertIn(message, run.stderr)
            # The kernel itself lets two clients share a name: the refusal above is the program's own,
            # and the refused run left no second cam1.
            self.assertEqual(clients().count("'cam1'"), 1)
        finally:
            err = stop(first)
            dump.close()
        self.assertEqual(first.returncode, 0, err)

    def test_with_a_jack_server_too_the_choice_of_alsa_is_said_once(self):
        env = dict(os.environ, JACK_DEFAULT_SERVER=f"quavomat-alsa-{os.getpid()}", JACK_NO_START_SERVER="1")
        jackd = subprocess.Popen(["jackd", "-n", env["JACK_DEFAULT_SERVER"], "--no-realtime", "-d", "dummy"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dump = None
        try:
            self.assertTrue(eventually(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0))
            dump = subprocess.Popen(["jack_midi_dump"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(eventually(lambda: "midi-monitor:input" in subprocess.run(
                ["jack_lsp"], env=env, capture_output=True, text=True).stdout))
            listed = subprocess.run([QUAVOMAT, "--list-midi"], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertIn(f"{THROUGH}\talsa port\n", listed.stdout)
            self.assertIn("midi-monitor:input\tjack port\n", listed.stdout)
            run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "5", "--midi", "virtual"],
                                 env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            choice = "the ALSA sequencer and a JACK server both run: ports are looked for on ALSA first"
            for what, stderr, first in [("the list", listed.stderr, "quavomat: "),
                                        ("the virtual port", run.stderr, "quavomat: virtual MIDI port Quavomat:Quavomat (alsa): ")]:
                self.assertEqual(len(stderr.splitlines()), 1, f"{what}: {stderr}")
                self.assertTrue(stderr.startswith(first + choice), f"{what}: {stderr}")
            help_text = subprocess.run([QUAVOMAT, "--help"], capture_output=True, text=True, timeout=60).stdout
            self.assertIn("Ports are looked for on the ALSA sequencer first", " ".join(help_text.split()))
        finally:
            jackd.terminate()  # the server first: stopped after its clients, it lingers
            jackd.wait(timeout=30)
            if dump:
                dump.kill()
                dump.wait()


if __name__ == "__main__":
    loader = unittest.defaultTestLoader
    tests = loader.loadTestsFromNames(sys.argv[2:] or ["Sequencer", "Names"], sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)
