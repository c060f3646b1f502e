"""The built program at the edges of files, signals and terminals: outputs that are not files or
are the source, start-ups that fail, full disks, pipes whose reader goes away, FIFOs with no other
end, signals, no display, names that are not UTF-8, a library running out of memory.
Usage: files_signals_e2e.py QUAVOMAT [--sanitized] [--only TEST | --all-but-disks]
The tests that mount a disk of their own run on their own (--only), so that one that cannot mount
here is reported to CTest as skipped (exit 77) rather than as passed."""
import errno
import hashlib
import os
import resource
import select
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
import struct

import e2e_media

QUAVOMAT = sys.argv[1]
SANITIZED = "--sanitized" in sys.argv[2:]
DISK_TESTS = ("test_a_read_only_folder_is_named_with_its_cause", "test_a_full_disk_leaves_no_temporary_and_says_so")
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these tests
SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
INSTRUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../data/instruments/two-hands.json")
GUARD = 60  # seconds: a bound on a run that should end, never a timing check


def make_sequence(folder, frames):
    """Three-digit names, which the tests below name picture by picture."""
    return e2e_media.make_sequence(folder, frames, "f%03d.png")


def make_video(path, frames=20):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", f"num-buffers={frames}", "!",
                    "video/x-raw,width=160,height=120,framerate=15/1", "!", "jpegenc", "!", "matroskamux", "!",
                    "filesink", f"location={path}"], check=True)


def snapshot(folder):
    """Every entry under folder: its type and, for files, a digest of its bytes."""
    result = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            digest = ""
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
            result[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), info.st_ino, digest)
    return result


def hidden(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


def read_until(stream, text, seconds=GUARD):
    """Reads a process's stream until text appears; everything read, or None if it never came."""
    seen = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.5)
        if ready:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
            if text.encode() in seen:
                return seen.decode(errors="replace")
    return None


def catches(pid, sig):
    """Whether the process has its own handler for the signal yet (before that it would die of it)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (FileNotFoundError, StopIteration):
        return False
    return bool(mask & (1 << (sig - 1)))


def log_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def wait_for(check, seconds=GUARD):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def run(args, **kwargs):
    return subprocess.run([QUAVOMAT] + args, capture_output=True, timeout=GUARD, **kwargs)


class OutputFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = cls.tmp.name
        os.mkdir(f"{d}/media")
        cls.sequence = make_sequence(f"{d}/media", 6)
        cls.video = f"{d}/media/clip.mkv"
        make_video(cls.video)
        os.mkdir(f"{d}/media/sub")
        os.mkfifo(f"{d}/media/fifo")
        # A device node of our own, so that no fault can replace /dev/null itself; without the
        # right to make one, /dev/null is safe from us anyway.
        cls.device = f"{d}/media/null"
        try:
            os.mknod(cls.device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        except PermissionError:
            cls.device = "/dev/null"
        cls.socket = socket.socket(socket.AF_UNIX)
        cls.socket.bind(f"{d}/media/socket")
        os.symlink("null" if cls.device != "/dev/null" else "/dev/null", f"{d}/media/link-to-device")
        os.symlink("nowhere.mid", f"{d}/media/dangling.mid")
        os.symlink("clip.mkv", f"{d}/media/link-to-clip.mkv")
        os.symlink("null" if cls.device != "/dev/null" else "/dev/null", f"{d}/media/device.mkv")
        with open(f"{d}/media/notes.txt", "w") as f:
            f.write("not a soundfont\n")
        for name in ("take.mid", "take.wav", "take.log"):
            with open(f"{d}/media/{name}", "w") as f:
                f.write(f"yesterday's {name}\n")

    @classmethod
    def tearDownClass(cls):
        cls.socket.close()
        cls.tmp.cleanup()

    def test_refused_before_anything_is_opened(self):
        m = f"{self.dir}/media"
        cases = [
            ("a FIFO as the recording", ["--record", f"{m}/fifo"], f"--record '{m}/fifo' is a FIFO, not a file"),
            ("a device as the recording", ["--record", self.device], f"--record '{self.device}' is a device, not a file"),
            ("a device as the WAV", ["--wav", self.device], "is a device, not a file"),
            ("a link to a device", ["--record", f"{m}/link-to-device"], "is a device, not a file"),
            ("a link to nothing", ["--record", f"{m}/dangling.mid"], "is a symbolic link to a missing file"),
            ("a folder as the WAV", ["--wav", f"{m}/sub"], f"--wav '{m}/sub' is a folder, not a file"),
            ("a socket as the log", ["--midi-log", f"{m}/socket"], "is a socket, not a file"),
            ("a folder as the log", ["--midi-log", m], "is a folder, not a file"),
            ("the source as the recording", ["--source", self.video, "--record", self.video],
             f"--record '{self.video}' would overwrite the --source file"),
            ("the source by another path", ["--source", self.video, "--wav", f"{m}/sub/../clip.mkv"],
             "would overwrite the --source file"),
            ("the source through a link", ["--source", self.video, "--midi-log", f"{m}/link-to-clip.mkv"],
             "would overwrite the --source file"),
            ("a picture of the sequence", ["--source", self.sequence, "--wav", f"{m}/f002.png"],
             "would overwrite the image sequence of --source"),
            ("a device as the video", ["--record-video", f"{m}/device.mkv"], "is a device, not a file"),
            ("the source as the video", ["--source", self.video, "--record-video", self.video],
             "would overwrite the --source file"),
            ("the soundfont as the WAV", ["--soundfont", f"{m}/notes.txt", "--wav", f"{m}/notes.txt"],
             "would overwrite the --soundfont file"),
            ("the log and the recording", ["--midi-log", f"{m}/new.mid", "--record", f"{m}/new.mid"],
             f"--midi-log '{m}/new.mid' and --record name the same file"),
            ("the recording and the WAV", ["--record", f"{m}/take.mid", "--wav", f"{m}/./take.mid"],
             "and --record name the same file"),
            ("the source as the instrument", ["--source", self.video, "--save-instrument", self.video],
             f"--save-instrument '{self.video}' would overwrite the --source file"),
            ("a picture of the sequence as the instrument", ["--save-instrument", f"{m}/f001.png"],
             "would overwrite the image sequence of --source"),
            ("the soundfont as the instrument", ["--soundfont", f"{m}/notes.txt", "--save-instrument", f"{m}/notes.txt"],
             "would overwrite the --soundfont file"),
            ("the recording and the instrument", ["--record", f"{m}/take.mid", "--save-instrument", f"{m}/take.mid"],
             f"--save-instrument '{m}/take.mid' and --record name the same file"),
            ("the sequence as the video's pictures", ["--source", self.sequence, "--record-video", self.sequence],
             "would overwrite the image sequence of --source"),
            ("the sequence's pictures under another pattern", ["--record-video", f"{m}/f0%02d.png"],
             "would overwrite the image sequence of --source"),
            ("the soundfont among the video's pictures", ["--soundfont", f"{m}/v00012.png", "--record-video",
                                                          f"{m}/v%05d.png"], "would overwrite the --soundfont file"),
            ("a recording among the video's pictures", ["--record", f"{m}/v00007.png", "--record-video",
                                                        f"{m}/v%05d.png"], "and --record name the same file"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                before = snapshot(m)
                argv = ["--headless", "--frames", "3"] + args
                if "--source" not in args:
                    argv += ["--source", self.sequence]
                result = run(argv)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 2, err)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), 2, err)  # the refusal and the pointer to --help
                self.assertEqual(snapshot(m), before, "everything is as it was")
                self.assertFalse(os.path.exists(f"{m}/new.mid"))

    def test_a_failed_start_keeps_the_files_that_were_there(self):
        m = f"{self.dir}/media"
        with open(f"{m}/noise.avi", "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00AVI LIST" + bytes(64))
        cases = [
            ("a missing source", f"{m}/missing.mkv", "missing.mkv': no such file"),
            ("a source that is not a video", f"{m}/noise.avi", "noise.avi': cannot be decoded"),
        ]
        for name, source, message in cases:
            with self.subTest(name):
                before = snapshot(m)
                result = run(["--headless", "--source", source, "--record", f"{m}/take.mid", "--wav", f"{m}/take.wav",
                              "--midi-log", f"{m}/take.log"])
                err = result.stderr.decode()
                self.assertEqual(result.returncode, 1, err)
                self.assertIn(message, err)
                after = snapshot(m)
                after.pop("noise.avi", None), before.pop("noise.avi", None)
                self.assertEqual(after, before, "the recordings of yesterday are untouched")
                self.assertEqual(hidden(m), [])

    def test_a_run_that_never_got_going_leaves_every_file_as_it_was(self):
        """Every output, the saved instrument among them, after a source that fails and after a stop
        while the source starts (test pattern: stopped the moment the program can take a signal)."""
        m = f"{self.dir}/media"
        cases = [
            ("a missing source", f"{m}/missing.mkv", None, 1, "missing.mkv': no such file"),
            ("SIGINT while the test pattern starts", "test", signal.SIGINT, 0, ""),
            ("SIGTERM while the test pattern starts", "test", signal.SIGTERM, 0, ""),
        ]
        for name, source, sig, status, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                for output in ("take.mid", "take.wav", "take.log", "take.mkv"):
                    with open(f"{d}/{output}", "w") as f:
                        f.write(f"yesterday's {output}\n")
                with open(f"{d}/stage.json", "wb") as f, open(INSTRUMENT, "rb") as sample:
                    f.write(sample.read())
                before = snapshot(d)
                process = subprocess.Popen([QUAVOMAT, "--headless", "--source", source, "--midi", "none",
                                            "--record", f"{d}/take.mid", "--wav", f"{d}/take.wav", "--midi-log",
                                            f"{d}/take.log", "--record-video", f"{d}/take.mkv", "--instrument",
                                            f"{d}/stage.json", "--save-instrument", f"{d}/stage.json"],
                                           stderr=subprocess.PIPE)
                if sig is not None:
                    self.assertTrue(wait_for(lambda: catches(process.pid, signal.SIGINT)))
                    process.send_signal(sig)
                _, err = process.communicate(timeout=GUARD)
                self.assertEqual(process.returncode, status, err)
                self.assertIn(message, err.decode())
                if not message:
                    self.assertEqual(err.decode(), "", "an interruption says nothing")
                self.assertEqual(snapshot(d), before, "yesterday's files and the instrument are as they were")

    def test_the_video_goes_through_a_link_under_a_hidden_temporary(self):
        with tempfile.TemporaryDirectory() as d:
            sequence = make_sequence(d, 6)
            os.mkdir(f"{d}/takes")
            with open(f"{d}/takes/monday.mkv", "w") as f:
                f.write("yesterday's take\n")
            with open(f"{d}/take.mkv.part", "w") as f:
                f.write("a file of the player's own\n")
            os.symlink("takes/monday.mkv", f"{d}/take.mkv")
            result = run(["--headless", "--source", sequence, "--record-video", f"{d}/take.mkv"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.islink(f"{d}/take.mkv"), "the link stays")
            with open(f"{d}/take.mkv.part") as f:
                self.assertEqual(f.read(), "a file of the player's own\n")
            replay = run(["--headless", "--source", f"{d}/takes/monday.mkv", "--stats"])
            self.assertEqual(replay.returncode, 0, replay.stderr)
            self.assertIn(b"frames analysed: 6", replay.stdout)
            self.assertEqual(hidden(d) + hidden(f"{d}/takes"), [])

    def test_a_video_pattern_beside_the_sequence_writes_its_own_pictures(self):
        with tempfile.TemporaryDirectory() as d:
            sequence = make_sequence(d, 6)  # f000.png .. f005.png, never f00000.png
            before = snapshot(d)
            result = run(["--headless", "--source", sequence, "--record-video", f"{d}/f%05d.png"])
            self.assertEqual(result.returncode, 0, result.stderr)
            after = snapshot(d)
            self.assertEqual({k: after[k] for k in before}, before, "the source's pictures are as they were")
            self.assertEqual(sorted(set(after) - set(before)), [f"f{i:05d}.png" for i in range(6)])

    def test_a_read_only_folder_is_named_with_its_cause(self):
        with tempfile.TemporaryDirectory() as d:
            disk = f"{d}/disk"
            os.mkdir(disk)
            sequence = make_sequence(d, 3)
            namespace = ["unshare", "-m"] if os.getuid() == 0 else ["unshare", "-rm"]
            script = 'mount -t tmpfs -o size=64k none "$0" && mount -o remount,ro "$0" && "$@"'
            probe = subprocess.run(namespace + ["sh", "-c", script, disk, "true"], capture_output=True)
            if probe.returncode != 0:
                self.skipTest(f"cannot mount a read-only disk here: {probe.stderr.decode().strip()}")
            result = subprocess.run(namespace + ["sh", "-c", script, disk, QUAVOMAT, "--headless", "--source", sequence,
                                                 "--record-video", f"{disk}/take.mkv"], capture_output=True,
                                    timeout=GUARD)
            err = result.stderr.decode()
            self.assertEqual(result.returncode, 1, err)
            self.assertIn(f"video recording '{disk}/take.mkv': Cannot create {disk}/take.mkv: Read-only file system",
                          err)
            self.assertEqual(err.count("\n"), 1, err)

    def test_a_full_disk_leaves_no_temporary_and_says_so(self):
        with tempfile.TemporaryDirectory() as d:
            disk = f"{d}/disk"
            os.mkdir(disk)
            sequence = make_sequence(d, 10)
            # A disk of 64 KiB of our own: a mount namespace, with a user namespace when not root.
            namespace = ["unshare", "-m"] if os.getuid() == 0 else ["unshare", "-rm"]
            probe = subprocess.run(namespace + ["sh", "-c", f"mount -t tmpfs -o size=64k none {disk}"],
                                   capture_output=True)
            if probe.returncode != 0:
                self.skipTest(f"cannot mount a small disk here: {probe.stderr.decode().strip()}")
            script = ('mount -t tmpfs -o size=64k none "$0" && echo "yesterday" > "$0/take.wav" && '
                      '{ head -c 100000 /dev/zero > "$0/filler"; } 2>/dev/null; "$@"; s=$?; ls -A "$0"; exit $s')
            cases = [
                ("the WAV", ["--wav", f"{disk}/take.wav"], "Writing " + f"{disk}/take.wav failed: No space left on device",
                 ["filler", "take.wav"]),
                ("the log", ["--midi-log", f"{disk}/run.log"],
                 f"writing the MIDI log '{disk}/run.log' failed: No space left on device", ["filler", "run.log", "take.wav"]),
            ]
            for name, args, message, kept in cases:
                with self.subTest(name):
                    result = subprocess.run(namespace + ["sh", "-c", script, disk, QUAVOMAT, "--headless", "--source",
                                                         sequence] + args, capture_output=True, timeout=GUARD)
                    err = result.stderr.decode()
                    self.assertEqual(result.returncode, 1, err)
                    self.assertIn(message, err)
                    self.assertEqual(err.count(message), 1, "reported once")
                    self.assertEqual(sorted(result.stdout.decode().split()), kept, "no temporary is left")

    def test_the_log_writes_through_a_fifo_and_never_replaces_it(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = f"{d}/log.fifo"
            os.mkfifo(fifo)
            sequence = make_sequence(d, 4)
            run_ = subprocess.Popen([QUAVOMAT, "--headless", "--source", sequence, "--midi-log", fifo],
                                    stderr=subprocess.PIPE)
            self.assertIsNotNone(read_until(run_.stderr, "waiting for a program to read the MIDI log"))
            with open(fifo) as reader:
                lines = reader.read().splitlines()
            run_.wait(timeout=GUARD)
            self.assertEqual(run_.returncode, 0)
            self.assertGreater(len(lines), 65)
            self.assertEqual(lines[0], "0 80 00 00")
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_names_that_are_not_utf8_are_taken_as_given(self):
        with tempfile.TemporaryDirectory() as d:
            base = os.fsencode(d) + b"/\x83e\x83X\x83g"  # "テスト" in Shift-JIS
            os.mkdir(f"{d}/made")
            make_sequence(f"{d}/made", 6)
            os.rename(f"{d}/made".encode(), base)
            os.symlink(SOUNDFONT, base + b"/\x8a\x79\x8a\xed.sf2")
            args = [QUAVOMAT.encode(), b"--headless", b"--source", base + b"/f%03d.png", b"--soundfont",
                    base + b"/\x8a\x79\x8a\xed.sf2", b"--record", base + b"/\x89\xb9.mid", b"--wav",
                    base + b"/\x89\xb9.wav", b"--midi-log", base + b"/\x89\xb9.log"]
            result = subprocess.run(args, capture_output=True, timeout=GUARD)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(base)),
                             sorted([b"\x89\xb9.log", b"\x89\xb9.mid", b"\x89\xb9.wav", b"\x8a\x79\x8a\xed.sf2"] +
                                    [b"f%03d.png" % i for i in range(6)]))
            with open(base + b"/\x89\xb9.mid", "rb") as f:
                self.assertEqual(f.read(4), b"MThd")
            with open(base + b"/\x89\xb9.wav", "rb") as f:
                self.assertEqual(f.read(4), b"RIFF")
            # A name that is missing is named in the message with the bytes given.
            result = subprocess.run([QUAVOMAT.encode(), b"--headless", b"--source", base + b"/\x96\xb3.mkv"],
                                    capture_output=True, timeout=GUARD)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"/\x96\xb3.mkv", result.stderr)


class Signals(unittest.TestCase):
    def live(self, d, extra=(), **kwargs):
        log = f"{d}/run.log"
        process = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--midi-log", log,
                                    "--record", f"{d}/run.mid", "--wav", f"{d}/run.wav"] + list(extra),
                                   stderr=subprocess.PIPE, **kwargs)
        return process, log

    def assert_completed(self, d):
        self.assertEqual(hidden(d), [], "no temporary left")
        with open(f"{d}/run.mid", "rb") as f:
            self.assertEqual(f.read(4), b"MThd")
        with open(f"{d}/run.wav", "rb") as f:
            self.assertEqual(f.read(4), b"RIFF")

    def test_a_hangup_ends_the_run_as_sigint_and_sigterm_do(self):
        for name, sig in (("SIGHUP", signal.SIGHUP), ("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM)):
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                process, log = self.live(d)
                self.assertTrue(wait_for(lambda: len(log_lines(log)) > 70))
                process.send_signal(sig)
                _, err = process.communicate(timeout=GUARD)
                self.assertEqual(process.returncode, 0, err)
                self.assertEqual(log_lines(log)[-1].split(" ", 1)[1], "B9 78 00", "the shutdown's silence")
                self.assert_completed(d)

    def test_an_output_another_run_is_writing_is_refused(self):
        cases = [("the MIDI file", "--record", "take.mid"), ("the WAV", "--wav", "take.wav"),
                 ("the log", "--midi-log", "take.log"), ("the video", "--record-video", "take.mkv"),
                 ("the instrument", "--save-instrument", "stage.json")]
        for name, option, file in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                sequence = make_sequence(d, 3)
                log = f"{d}/{file}" if option == "--midi-log" else f"{d}/first.log"
                first = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", option,
                                          f"{d}/{file}"] + ([] if option == "--midi-log" else ["--midi-log", log]),
                                         stderr=subprocess.PIPE)
                try:
                    self.assertTrue(wait_for(lambda: len(log_lines(log)) > 70), "the first run plays")
                    before = snapshot(d)
                    second = run(["--headless", "--source", sequence, option, f"{d}/./{file}"])
                    after = snapshot(d)
                finally:
                    first.send_signal(signal.SIGINT)
                    _, first_err = first.communicate(timeout=GUARD)
                err = second.stderr.decode()
                self.assertEqual(second.returncode, 1, err)
                self.assertEqual(err, f"quavomat: {option} '{d}/./{file}' is being written by another running "
                                      f"quavomat (process {first.pid}); give another name or let that run end\n")
                # The first run's log and temporaries grow meanwhile; their names do not change.
                def settled(entries):
                    return {k: v[2] if not (k.startswith(".") or k == os.path.basename(log)) else None
                            for k, v in entries.items()}
                self.assertEqual(settled(after), settled(before), "the second run wrote nothing")
                err = first_err
                self.assertEqual(first.returncode, 0, err)
                self.assertGreater(os.path.getsize(f"{d}/{file}"), 0)
                again = run(["--headless", "--source", sequence, option, f"{d}/./{file}"])
                self.assertEqual(again.returncode, 0, "the name is free once the first run ended")

    def test_a_log_reader_that_goes_away_is_a_failed_write(self):
        with tempfile.TemporaryDirectory() as d:
            # As `quavomat --midi-log /dev/stdout | head -1`.
            process = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--midi-log",
                                        "/dev/stdout", "--record", f"{d}/run.mid", "--wav", f"{d}/run.wav"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            first = process.stdout.readline()
            self.assertEqual(first, b"0 80 00 00\n")
            process.stdout.close()
            err = read_until(process.stderr, "Broken pipe")
            self.assertIsNotNone(err, "the failed write is reported while the run goes on")
            self.assertIn("writing the MIDI log '/dev/stdout' failed: Broken pipe", err)
            self.assertIsNone(process.poll(), "the run goes on")
            process.send_signal(signal.SIGINT)
            process.wait(timeout=GUARD)
            self.assertEqual(process.returncode, 1, "a failed output")
            self.assert_completed(d)

    def test_the_first_failed_log_write_is_reported_at_once(self):
        process = subprocess.Popen([QUAVOMAT, "--headless", "--source", "test", "--midi", "none", "--midi-log",
                                    "/dev/full"], stderr=subprocess.PIPE)
        err = read_until(process.stderr, "No space left on device")
        self.assertIsNone(process.poll(), "reported while the run goes on")
        process.send_signal(signal.SIGINT)
        process.wait(timeout=GUARD)
        self.assertIsNotNone(err)
        self.assertIn("writing the MIDI log '/dev/full' failed: No space left on device", err)
        self.assertEqual(process.returncode, 1)

    def test_a_fifo_with_no_other_end_never_blocks_a_signal(self):
        for option in ("--source", "--midi-log"):
            with self.subTest(option), tempfile.TemporaryDirectory() as d:
                fifo = f"{d}/fifo"
                os.mkfifo(fifo)
                with open(f"{d}/take.mid", "w") as f:
                    f.write("yesterday\n")
                before = snapshot(d)
                args = ["--headless", "--record", f"{d}/take.mid", option, fifo]
                if option != "--source":
                    args += ["--source", make_sequence(d, 3)]
                    before = snapshot(d)
                process = subprocess.Popen([QUAVOMAT] + args, stderr=subprocess.PIPE)
                self.assertIsNotNone(read_until(process.stderr, "waiting for a program to"))
                process.send_signal(signal.SIGINT)
                process.wait(timeout=GUARD)
                self.assertEqual(process.returncode, 0, "an interruption")
                self.assertEqual(snapshot(d), before)

    def test_a_fifo_source_is_read_or_refused(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = f"{d}/fifo"
            os.mkfifo(fifo)
            video = f"{d}/clip.mkv"
            make_video(video, 30)
            for name, data, status, message in (("a video", open(video, "rb").read(), 0, ""),
                                                ("not a video", b"not a video\n", 1, "fifo': cannot be decoded")):
                with self.subTest(name):
                    process = subprocess.Popen([QUAVOMAT, "--headless", "--source", fifo, "--stats"],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    with open(fifo, "wb") as writer:
                        writer.write(data)
                    out, err = process.communicate(timeout=GUARD)
                    self.assertEqual(process.returncode, status, err)
                    self.assertIn(message, err.decode())
                    if status == 0:
                        # Every frame of the 15 fps file, although Matroska rounds its times to ms.
                        self.assertIn(b"frames analysed: 30\n", out)

    def test_a_signal_while_the_source_starts_is_an_interruption(self):
        with tempfile.TemporaryDirectory() as d:
            # A stream that never sends a picture: the start waits for one.
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            with open(f"{d}/take.mid", "w") as f:
                f.write("yesterday\n")
            before = snapshot(d)
            process = subprocess.Popen([QUAVOMAT, "--headless", "--source", f"udp://127.0.0.1:{port}", "--record",
                                        f"{d}/take.mid"], stderr=subprocess.PIPE)

            def listening():
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                try:
                    s.bind(("127.0.0.1", port))
                    return False
                except OSError as e:
                    return e.errno == errno.EADDRINUSE
                finally:
                    s.close()

            self.assertTrue(wait_for(listening), "the source is starting")
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=GUARD)
            self.assertEqual(process.returncode, 0, err)
            self.assertEqual(err.decode(), "")
            self.assertEqual(snapshot(d), before)


class Terminals(unittest.TestCase):
    def test_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cases = [
            ("a mistyped option", ["--chrod", "3"], 2, "Unknown option 'chrod'"),
            ("a bad value", ["--chord", "12"], 2, "--chord: '12'"),
            ("a window", ["--source", "test"], 1, "there is no display to open the window on; add --headless"),
            ("help", ["--help"], 0, ""),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                result = run(args, env=env)
                err = result.stderr.decode()
                self.assertEqual(result.returncode, status, err)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), {0: 0, 1: 1, 2: 2}[status], err)

    @unittest.skipIf(SANITIZED, "a sanitizer's shadow memory does not fit under a limit of the address space")
    def test_a_picture_too_large_to_decode_is_refused_from_its_header(self):
        with tempfile.TemporaryDirectory() as d:
            # 20,000 x 20,000 pixels in 76 kB: one bit per pixel, all white.
            width = 20000
            row = b"\x00" + b"\xff" * (width // 8)
            def chunk(kind, data):
                return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
            png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, width, 1, 0, 0, 0, 0)) +
                   chunk(b"IDAT", zlib.compress(row * width, 9)) + chunk(b"IEND", b""))
            with open(f"{d}/big1.png", "wb") as f:
                f.write(png)
            # The program fits; the decoded picture would not: GLib ended the program, or a
            # decoder's allocation crashed it, leaving temporaries behind.
            limit = 400 * 1024 * 1024
            for source in (f"{d}/big%d.png", f"{d}/big1.png"):
                with self.subTest(source=source):
                    result = run(["--headless", "--source", source, "--midi-log", f"{d}/run.log"],
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
                    err = result.stderr.decode()
                    self.assertEqual(result.returncode, 1, err)
                    self.assertIn("is too large to read (20000 x 20000 pixels; at most 16384 on a side and 50 megapixels)",
                                  err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(sorted(os.listdir(d)), ["big1.png"], "nothing else written")


def chosen_tests(suite, args):
    tests = []
    for group in suite:
        tests.extend(group)
    if "--only" in args:
        wanted = args[args.index("--only") + 1]
        tests = [t for t in tests if t.id().endswith("." + wanted)]
        if not tests:
            sys.exit(f"files_signals_e2e: no test {wanted}")
    elif "--all-but-disks" in args:
        tests = [t for t in tests if t.id().rsplit(".", 1)[-1] not in DISK_TESTS]
    return unittest.TestSuite(tests)


if __name__ == "__main__":
    suite = chosen_tests(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]), sys.argv[2:])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    # Every test chosen was skipped (a disk that cannot be mounted here): not a pass.
    sys.exit(SKIPPED if result.testsRun and len(result.skipped) == result.testsRun else 0)
