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
        """port: the one to subscribe to, or None for a port of its own that others play into."""
        self.process = subprocess.Popen(["stdbuf", "-oL", "aseqdump"] + (["-p", port] if port else []),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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

def port_of(client_name, port_name):
    """ "130:0" for the port called port_name of a client called client_name, as aconnect -l lists them."""
    client = None
    for line in clients().splitlines():
        if line.startswith("client "):
            client = line.split()[1].rstrip(":") if f"'{client_name}'" in line else None
        elif client and line.startswith(" ") and line.split(None, 1)[1].startswith(f"'{port_name}"):
            return f"{client}:{line.split()[0]}"
    return None


def write_midi(path, messages):
    """A Standard MIDI File playing the messages (mido's) a few milliseconds apart."""
    import mido
    track = mido.MidiTrack([m.copy(time=5) for m in messages])
    mido.MidiFile(tracks=[track]).save(path)


class Remote(unittest.TestCase):
    """MIDI in on the sequencer, and the greeting of a system port's late or returning listener; in
    the Sequencer boot."""

    def test_midi_into_the_virtual_input_moves_the_panel(self):
        import mido
        with tempfile.TemporaryDirectory() as d:
            log, saved, song = f"{d}/run.log", f"{d}/saved.json", f"{d}/pedals.mid"
            write_midi(song, [mido.Message("program_change", channel=0, program=40),
                              mido.Message("control_change", channel=15, control=20, value=127),
                              mido.Message("note_on", channel=15, note=67, velocity=100),
                              mido.Message("control_change", channel=15, control=27, value=127),
                              mido.Message("control_change", channel=3, control=123, value=0)])
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--name", "cam3",
                                    "--midi-in", "virtual", "--midi-log", log, "--save-instrument", saved],
                                   stderr=subprocess.PIPE, text=True)
            try:
                self.assertTrue(eventually(lambda: port_of("cam3", "in")), clients())
                self.assertTrue(eventually(lambda: os.path.exists(log) and len(read_log(log)) > 0), "started")
                played = subprocess.run(["aplaymidi", "-p", port_of("cam3", "in"), song], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(played.returncode, 0, played.stderr)
                self.assertTrue(eventually(lambda: "BF 78 00" in [m for _, m in read_log(log)]), "the panic")
            finally:
                err = stop(run)
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(err, "", "the virtual input is where it goes without saying")
            logged = [m for _, m in read_log(log)]
            self.assertIn("C0 28", logged, "slot 1's new program is played")
            with open(saved) as f:
                instrument = f.read()
            for field in ['"threshold": 255,', '"chord": 7,', '"programs": [40, 16, 32],', '"smallSwitches": false,']:
                self.assertIn(field, instrument)

    def test_a_late_listener_on_midi_through_hears_the_programs_then_the_notes(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/run.log"
            run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "Midi Through",
                                    "--pattern", "4", "--name", "cam4", "--midi-log", log], stderr=subprocess.PIPE,
                                   text=True)
            dump = None
            try:
                self.assertTrue(eventually(lambda: os.path.exists(log) and len(read_log(log)) > 70),
                                "the test pattern plays")
                dump = Dump("Midi Through")  # subscribes to 14:0, as aseqdump -p 14:0 does, after the run began
                first = dump.received(4)
            finally:
                err = stop(run)
                if dump:
                    dump.close()
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(err, f"quavomat: MIDI output: {THROUGH} (alsa)\n")
            self.assertEqual(first[:3], ["C0 00", "C1 10", "C2 20"])
            self.assertRegex(first[3], "^[89B]", "then the playing goes on")
            programs = [m for _, m in read_log(log) if m.startswith("C")]
            self.assertEqual(programs, ["C0 00", "C1 10", "C2 20"], "the greeting is no playing: not in the log")

    def test_a_device_that_comes_back_hears_the_programs_then_the_notes(self):
        device = Dump(None)  # a port of its own that the program plays into, as a synthesiser's
        run = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "aseqdump", "--pattern", "4",
                                "--name", "cam5"], stderr=subprocess.PIPE, text=True)
        try:
            self.assertEqual(len(device.received(3)), 3, "the device plays")
            # Unplugged and plugged in again: a new client of the same name (the kernel may give it
            # the old address again or another).
            device.close()
            self.assertTrue(eventually(lambda: port_of("aseqdump", "aseqdump") is None))
            device = Dump(None)
            again = device.received(4)
        finally:
            err = stop(run)
            device.close()
        self.assertEqual(run.returncode, 0, err)
        self.assertEqual(again[:3], ["C0 00", "C1 10", "C2 20"], "greeted on its return")
        self.assertRegex(again[3], "^[89B]", "then the playing goes on")
        self.assertIn("went away", err)
        self.assertIn("is back and hears the instruments' programs again", err)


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
            self.assertTrue(eventually(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True, timeout=10).returncode == 0))
            dump = subprocess.Popen(["jack_midi_dump"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(eventually(lambda: "midi-monitor:input" in subprocess.run(
                ["jack_lsp"], env=env, capture_output=True, text=True, timeout=10).stdout))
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
    tests = loader.loadTestsFromNames(sys.argv[2:] or ["Sequencer", "Remote", "Names"], sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)
