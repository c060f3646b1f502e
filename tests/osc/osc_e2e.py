"""The built program against real OSC peers: oscsend (liblo-tools) playing the panel through
--osc-in, sockets of our own asking for the state and reading the replies over IPv4 and IPv6,
and oscdump reading --osc-bundles and --osc-cells floats. Usage: osc_e2e.py QUAVOMAT DATA_DIR"""
import json
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QUAVOMAT = sys.argv[1]
DATA = sys.argv[2]
CONTROLS = ["threshold", "pattern", "chord", "program1", "program2", "program3", "length", "switch-time",
            "random-instruments", "random-chord", "velocity", "large-switches"]


def free_udp_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


def osc_string(text):
    raw = text.encode() + b"\0"
    return raw + b"\0" * (-len(raw) % 4)


def osc_message(path, *args):
    types = "," + "".join("i" if isinstance(a, int) else "s" for a in args)
    body = b"".join(struct.pack(">i", a) if isinstance(a, int) else osc_string(a) for a in args)
    return osc_string(path) + osc_string(types) + body


def read_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), (end + 4) & ~3


def parse_message(data):
    """(path, [arguments]) of one OSC message: integers, floats, strings and blobs."""
    path, at = read_string(data, 0)
    types, at = read_string(data, at)
    args = []
    for t in types[1:]:
        if t == "i":
            args.append(struct.unpack_from(">i", data, at)[0])
            at += 4
        elif t == "f":
            args.append(struct.unpack_from(">f", data, at)[0])
            at += 4
        elif t == "s":
            text, at = read_string(data, at)
            args.append(text)
        elif t == "b":
            size = struct.unpack_from(">i", data, at)[0]
            args.append(data[at + 4:at + 4 + size])
            at += 4 + size + (-size % 4)
    return path, args


def parse_bundle(data):
    """(time tag, [(path, args)]) of a bundle of messages."""
    assert data[:8] == b"#bundle\0", data[:16]
    tag = struct.unpack_from(">Q", data, 8)[0]
    at, messages = 16, []
    while at < len(data):
        size = struct.unpack_from(">i", data, at)[0]
        messages.append(parse_message(data[at + 4:at + 4 + size]))
        at += 4 + size
    return tag, messages


class Run:
    """The program, headless on the test pattern, taking remote control on a port of its own."""

    def __init__(self, d, *extra, window=False):
        self.port = free_udp_port()
        self.log = f"{d}/run.log"
        self.process = subprocess.Popen([QUAVOMAT, *([] if window else ["--headless"]), "--source", "test", "--midi",
                                         "none", "--midi-log", self.log, "--osc-in", str(self.port), *extra],
                                        stderr=subprocess.PIPE, text=True)
        # The replies come back to this socket, an IPv6 one: the requests are IPv6 as well.
        self.socket = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.socket.bind(("::1", 0))
        self.socket.settimeout(0.2)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.process.poll() is None:
            self.request("/quavomat/state")
            try:
                self.socket.recv(65536)
                break
            except socket.timeout:
                pass
        self.socket.settimeout(20)
        self.drain()

    def request(self, path, *args):
        self.socket.sendto(osc_message(path, *args), ("::1", self.port))

    def replies(self, count):
        return [parse_message(self.socket.recv(65536)) for _ in range(count)]

    def drain(self):
        self.socket.settimeout(0.3)
        try:
            while True:
                self.socket.recv(65536)
        except socket.timeout:
            pass
        self.socket.settimeout(20)

    def state(self):
        self.request("/quavomat/state")
        got = self.replies(len(CONTROLS))
        assert [p for p, _ in got] == [f"/quavomat/control/{n}" for n in CONTROLS], got
        return {p.rsplit("/", 1)[1]: a[0] for p, a in got}

    def oscsend(self, path, types="", *args):
        typed = [types, *[str(a) for a in args]] if types else []
        subprocess.run(["oscsend", "127.0.0.1", str(self.port), path, *typed], check=True)

    def stop(self):
        self.socket.close()
        self.process.send_signal(signal.SIGINT)
        _, err = self.process.communicate(timeout=60)
        return self.process.returncode, err

    def logged(self):
        with open(self.log) as f:
            return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1].strip()) for line in f]


class OscIn(unittest.TestCase):
    def test_oscsend_plays_every_control_clamped_as_the_scroll_bar_clamps(self):
        # (control, value sent, value the panel then holds)
        cases = [("threshold", 12, 12), ("threshold", 300, 255), ("threshold", -5, 0),
                 ("pattern", 4, 4), ("pattern", 99, 8),
                 ("chord", 3, 3), ("chord", 20, 11),
                 ("program1", 40, 40), ("program1", 200, 127),
                 ("program2", 0, 0), ("program3", 73, 73),
                 ("length", 12, 12), ("length", 0, 1),
                 ("switch-time", 2, 2), ("switch-time", 9, 5),
                 ("random-instruments", 1, 1), ("random-instruments", 0, 0),
                 ("random-chord", 1, 1), ("random-chord", 7, 1),
                 ("velocity", 1, 1), ("velocity", -1, 0),
                 ("large-switches", 1, 1)]
        with tempfile.TemporaryDirectory() as d:
            cells = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            cells.bind(("127.0.0.1", 0))
            run = Run(d, "--osc", f"127.0.0.1:{cells.getsockname()[1]}")
            try:
                before = run.state()
                self.assertEqual(before, {"threshold": 30, "pattern": 0, "chord": 0, "program1": 0, "program2": 16,
                                          "program3": 32, "length": 7, "switch-time": 4, "random-instruments": 0,
                                          "random-chord": 0, "velocity": 0, "large-switches": 0}, "the start values")
                expected = dict(before)
                for name, sent, held in cases:
                    run.oscsend(f"/quavomat/control/{name}", "i", sent)
                    expected[name] = held
                    self.assertEqual(run.state(), expected, f"{name} {sent}")
                # large-switches 1 is CheckBox2 cleared: the motion now comes on the 20 x 15 grid.
                cells.settimeout(20)
                while True:
                    path, args = parse_message(cells.recv(65536))
                    if path == "/quavomat/cells" and args[:2] == [20, 15]:
                        break
            finally:
                status, err = run.stop()
                cells.close()
            self.assertEqual(status, 0, err)
            self.assertEqual(err, "", "nothing was wrong")
            # The programs went out as the scroll bars send them, after start-up, on the channels the
            # pattern gives each slot (pattern 4 plays slot 1 on channel 10).
            programs = [m for f, m in run.logged() if f > 0 and m.startswith("C")]
            self.assertEqual(programs, ["C9 28", "C9 7F", "C1 00", "C2 49"])

    def test_panic_silences_every_channel_and_sends_the_programs_again(self):
        with tempfile.TemporaryDirectory() as d:
            run = Run(d)
            try:
                run.state()
                run.oscsend("/quavomat/panic")
                run.state()  # the panic has been applied before the state is answered
            finally:
                status, err = run.stop()
            self.assertEqual(status, 0, err)
            logged = [m for f, m in run.logged() if f > 0]
            silence = [f"B{c:X} {cc} 00" for c in range(16) for cc in ("7B", "78")]
            start = logged.index("B0 7B 00")
            self.assertEqual(logged[start:start + 32], silence)
            self.assertEqual(logged[start + 32:start + 35], ["C0 00", "C1 10", "C2 20"])

    def test_an_instrument_opens_from_the_allowed_folder_and_is_refused_elsewhere(self):
        with tempfile.TemporaryDirectory() as d:
            folder = f"{d}/instruments"
            os.mkdir(folder)
            shutil.copy(f"{DATA}/instruments/two-hands.json", folder)
            with open(f"{folder}/broken.json", "w") as f:
                f.write("{\"format\": \"quavomat-instrument\"")
            with open(f"{d}/outside.json", "w") as f:
                f.write(open(f"{DATA}/instruments/two-hands.json").read())
            with open(f"{DATA}/instruments/two-hands.json") as f:
                document = json.load(f)
            run = Run(d, "--osc-in-files", folder)
            try:
                run.request("/quavomat/instrument", "two-hands.json")
                got = run.replies(1 + len(CONTROLS))
                self.assertEqual(got[0], ("/quavomat/opened", [os.path.realpath(f"{folder}/two-hands.json")]))
                state = {p.rsplit("/", 1)[1]: a[0] for p, a in got[1:]}
                self.assertEqual((state["pattern"], state["chord"], state["threshold"], state["length"],
                                  state["velocity"], state["large-switches"]),
                                 (document["pattern"], document["chord"], document["threshold"],
                                  document["noteLength"], 1, 1))
                self.assertEqual([state["program1"], state["program2"], state["program3"]], document["programs"])
                opened = run.state()
                for request, why in [("broken.json", "broken.json"), ("../outside.json", "is outside"),
                                     (f"{d}/outside.json", "is outside"), ("missing.json", "cannot be read")]:
                    run.request("/quavomat/instrument", request)
                    [(path, args)] = run.replies(1)
                    self.assertEqual((path, args[0]), ("/quavomat/refused", "/quavomat/instrument"), request)
                    self.assertIn(why, args[1], request)
                    self.assertEqual(run.state(), opened, f"{request}: the instrument opened is kept")
            finally:
                status, err = run.stop()
            self.assertEqual(status, 0, err)
            lines = err.splitlines()
            self.assertEqual(len(lines), 4, err)
            self.assertTrue(all("was not opened" in line and "the current one is kept" in line for line in lines), err)

    def test_without_a_folder_an_instrument_is_refused_with_a_reply(self):
        with tempfile.TemporaryDirectory() as d:
            run = Run(d)
            try:
                before = run.state()
                for _ in range(2):
                    run.request("/quavomat/instrument", f"{DATA}/instruments/two-hands.json")
                    [(path, args)] = run.replies(1)
                    self.assertEqual((path, args[0]), ("/quavomat/refused", "/quavomat/instrument"))
                    self.assertIn("--osc-in-files", args[1])
                self.assertEqual(run.state(), before, "nothing opened")
            finally:
                status, err = run.stop()
            self.assertEqual(status, 0, err)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn("opening files over OSC is off", err)

    def test_a_malformed_message_is_said_once_per_kind_and_ignored(self):
        with tempfile.TemporaryDirectory() as d:
            run = Run(d)
            try:
                before = run.state()
                for _ in range(2):
                    run.oscsend("/quavomat/control/threshold", "s", "high")
                    run.oscsend("/quavomat/control/threshold", "f", 3.5)
                    run.oscsend("/quavomat/control/loudness", "i", 3)
                    run.oscsend("/quavomat/panic", "i", 1)
                    run.socket.sendto(b"not osc at all", ("::1", run.port))
                    run.socket.sendto(b"#bundle\0" + bytes(8) + struct.pack(">i", 400) + b"/x", ("::1", run.port))
                self.assertEqual(run.state(), before, "nothing changed")
            finally:
                status, err = run.stop()
            self.assertEqual(status, 0, err)
            lines = err.splitlines()
            self.assertEqual(len(lines), 3, err)
            self.assertIn("/quavomat/control/threshold takes one integer (i), not 's'", lines[0])
            self.assertIn("/quavomat/control/loudness is not a control", lines[1])
            self.assertIn("not an OSC message", lines[2])
            self.assertTrue(all(line.startswith("quavomat: OSC in: ignored from ") for line in lines), err)

    def test_the_window_is_played_and_says_what_it_refuses(self):
        with tempfile.TemporaryDirectory() as d:
            folder = f"{d}/instruments"
            os.mkdir(folder)
            shutil.copy(f"{DATA}/instruments/two-hands.json", folder)
            with open(f"{folder}/broken.json", "w") as f:
                f.write("[]")
            # The window on Qt's offscreen platform: the same engine, its controls bound to it.
            run = Run(d, "--osc-in-files", folder, window=True)
            try:
                run.oscsend("/quavomat/control/switch-time", "i", 2)
                self.assertEqual(run.state()["switch-time"], 2)
                run.request("/quavomat/instrument", "two-hands.json")
                self.assertEqual(run.replies(1 + len(CONTROLS))[0][0], "/quavomat/opened")
                opened = run.state()
                self.assertEqual(opened["program1"], 11, "the instrument's programs")
                run.request("/quavomat/instrument", "broken.json")
                self.assertEqual(run.replies(1)[0][0], "/quavomat/refused")
                self.assertEqual(run.state(), opened)
                run.oscsend("/quavomat/control/pattern", "s", "drums")
                run.oscsend("/quavomat/panic")
                run.state()
            finally:
                status, err = run.stop()
            self.assertEqual(status, 0, err)
            lines = err.splitlines()
            self.assertEqual(len(lines), 2, err)
            self.assertIn("the instrument broken.json from [::1]:", lines[0])
            self.assertIn("the current one is kept", lines[0])
            self.assertIn("/quavomat/control/pattern takes one integer (i), not 's'", lines[1])
            logged = [m for f, m in run.logged() if f > 0]
            self.assertIn("BF 78 00", logged, "the panic")

    def test_a_bad_port_or_folder_is_one_line(self):
        held = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        held.bind(("::", 0))
        port = held.getsockname()[1]
        cases = [("port in use", ["--osc-in", str(port)], 1, f"--osc-in {port}: cannot listen on UDP port {port}"),
                 ("no such port", ["--osc-in", "70000"], 2, "--osc-in: '70000' is not a whole number from 1 to 65535"),
                 ("files without input", ["--osc-in-files", "/tmp"], 2, "--osc-in-files: only with --osc-in"),
                 ("not a folder", ["--osc-in", str(free_udp_port()), "--osc-in-files", QUAVOMAT], 2,
                  f"--osc-in-files: '{QUAVOMAT}' is not a folder"),
                 ("bundles without targets", ["--osc-bundles"], 2, "--osc-bundles: only with --osc"),
                 ("cells without targets", ["--osc-cells", "floats"], 2, "--osc-cells: only with --osc"),
                 ("cells of no kind", ["--osc", "127.0.0.1:9000", "--osc-cells", "text"], 2,
                  "--osc-cells: 'text' is neither blob nor floats")]
        try:
            for what, options, status, message in cases:
                run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--frames", "3", "--midi", "none",
                                      *options], capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status, f"{what}: {run.stderr}")
                self.assertIn(message, run.stderr.splitlines()[0], what)
        finally:
            held.close()


class OscOut(unittest.TestCase):
    def dump(self, port):
        dump = subprocess.Popen(["oscdump", "-L", str(port)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in dump.stdout], daemon=True).start()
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
        return dump, lines

    def test_bundles_are_one_datagram_per_frame_with_its_time_tag_also_to_ipv6(self):
        frames = 20
        dump_port = free_udp_port()
        raw = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        raw.bind(("::1", 0))
        raw.settimeout(20)
        dump, lines = self.dump(dump_port)
        try:
            run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--frames", str(frames),
                                  "--osc", f"127.0.0.1:{dump_port}", "--osc", f"[::1]:{raw.getsockname()[1]}",
                                  "--osc-bundles"], capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            datagrams = [raw.recv(65536) for _ in range(frames)]
            dumped = []
            while len([w for w in dumped if w[1] == "/quavomat/cells"]) < frames:
                dumped.append(lines.get(timeout=20).split())
        finally:
            dump.kill()
            dump.wait()
            raw.close()
        bundles = [parse_bundle(d) for d in datagrams]
        tags = [tag for tag, _ in bundles]
        self.assertEqual(tags, sorted(tags), "time tags follow the frames")
        self.assertEqual(len(set(tags)), frames, "a time tag of each frame's own")
        self.assertTrue(all(tag > 1 for tag in tags), "a time, not 'immediately'")
        for k, (tag, messages) in enumerate(bundles, start=1):
            self.assertEqual(messages[0], ("/quavomat/frame", [k]))
            self.assertEqual(messages[-1][0], "/quavomat/cells")
            self.assertEqual(messages[-1][1][:2], [32, 24])
            self.assertEqual(len(messages[-1][1][2]), 32 * 24, "the blob, as without bundles")
            self.assertTrue(all(p in ("/quavomat/press", "/quavomat/release") for p, _ in messages[1:-1]))
        # oscdump reads the same bundles: each message under its bundle's time tag.
        by_tag = {}
        for words in dumped:
            if words[1] != "/probe":
                by_tag.setdefault(words[0], []).append(words[1])
        self.assertEqual(len(by_tag), frames, by_tag.keys())
        for paths, (_, messages) in zip(by_tag.values(), bundles):
            self.assertEqual(paths, [p for p, _ in messages])

    def test_cells_as_floats_reach_oscdump(self):
        frames = 15
        port = free_udp_port()
        dump, lines = self.dump(port)
        try:
            run = subprocess.run([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--frames", str(frames),
                                  "--osc", f"127.0.0.1:{port}", "--osc-cells", "floats"],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            cells = []
            while len(cells) < frames:
                words = lines.get(timeout=20).split()
                if words[1] == "/quavomat/cells":
                    cells.append(words)
        finally:
            dump.kill()
            dump.wait()
        levels = set()
        for words in cells:
            self.assertEqual(words[2], "ii" + "f" * (32 * 24))
            self.assertEqual(words[3:5], ["32", "24"])
            values = [float(v) for v in words[5:]]
            self.assertEqual(len(values), 32 * 24)
            levels.update(round(v * 15, 3) for v in values)
        self.assertTrue(levels <= {float(k) for k in range(16)}, levels)
        self.assertIn(15.0, levels, "a cell that moved")
        self.assertIn(0.0, levels, "a cell that did not")


if __name__ == "__main__":
    suite = {"in": OscIn, "out": OscOut}[sys.argv[3]]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
