"""The Debian package as a user gets it: made by CPack, checked by lintian, unpacked with dpkg -x
into a scratch root and used from there (the program, its desktop files, man page and completion).
Usage: package_test.py BUILD_DIR DEB_DIR APP_ID build|lintian|installed|desktop|manpage|completion
"build" makes the packages into DEB_DIR; the other parts read them from there."""
import array
import glob
import gzip
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ET

BUILD_DIR, DEB_DIR, APP_ID = sys.argv[1:4]
ICON_SIZES = [16, 32, 48, 64, 128, 256]


def the_package(suffix="deb"):
    found = glob.glob(f"{DEB_DIR}/quavomat*_*.{suffix}")
    if len(found) != 1:
        raise AssertionError(f"expected one .{suffix} in {DEB_DIR}, found {found}")
    return found[0]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


class Installed(unittest.TestCase):
    """A scratch root holding the unpacked package, shared by a part's tests."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = cls.scratch.name + "/root"
        subprocess.run(["dpkg", "-x", the_package(), cls.root], check=True)
        cls.program = cls.root + "/usr/bin/quavomat"
        cls.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", the_package(), name]).stdout.strip()


class Build(unittest.TestCase):
    def test_cpack_makes_the_package_and_its_debug_symbols(self):
        for old in glob.glob(f"{DEB_DIR}/*.*deb"):
            os.remove(old)
        made = run(["cpack", "-G", "DEB", "--config", f"{BUILD_DIR}/CPackConfig.cmake", "-B", DEB_DIR])
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        the_package("deb")
        the_package("ddeb")


class Lintian(unittest.TestCase):
    def test_lintian_finds_no_errors(self):
        checked = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", the_package()])
        print(checked.stdout, end="")
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^E: ")


class Program(Installed):
    def test_the_binary_is_stripped_and_its_symbols_are_in_the_dbgsym_package(self):
        described = run(["file", "-b", self.program]).stdout
        self.assertIn(", stripped", described)
        build_id = re.search(r"BuildID\[sha1\]=([0-9a-f]+)", described)[1]
        listing = run(["dpkg-deb", "-c", the_package("ddeb")]).stdout
        self.assertIn(f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug", listing)

    def test_one_version_in_the_program_the_package_and_the_metainfo(self):
        shown = run([self.program, "--version"], env=self.env)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        version = self.field("Version")
        self.assertRegex(version, r"^\d+\.\d+\.\d+$")
        self.assertEqual(shown.stdout, f"quavomat {version}\n")
        metainfo = ET.parse(f"{self.root}/usr/share/metainfo/{APP_ID}.metainfo.xml")
        self.assertEqual([r.get("version") for r in metainfo.iter("release")], [version])

    def test_help_lists_the_options(self):
        shown = run([self.program, "--help"], env=self.env)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        for option in ("--source", "--midi", "--headless", "--soundfont"):
            self.assertIn(option, shown.stdout)

    def played(self, *options):
        """A headless run of the installed program on a short image sequence under strace:
        (the run, its MIDI log's lines, the WAV's samples, the files it opened)."""
        with tempfile.TemporaryDirectory() as d:
            # A dark ball moving over white, so that switches are pressed.
            subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "background-color=0xffffffff",
                            "foreground-color=0xff000000", "num-buffers=12", "!",
                            "video/x-raw,width=160,height=120,framerate=15/1", "!", "videoconvert", "!", "pngenc",
                            "!", "multifilesink", f"location={d}/f%05d.png"], check=True)
            log, wav, trace = f"{d}/run.log", f"{d}/run.wav", f"{d}/trace"
            # Settings a run reads stay in the scratch folder.
            env = dict(self.env, HOME=d, XDG_CONFIG_HOME=f"{d}/config")
            done = run(["strace", "-f", "-qq", "-e", "trace=openat", "-e", "signal=none", "-o", trace, self.program,
                        "--headless", "--source", f"{d}/f%05d.png", "--pattern", "4", "--midi-log", log, "--wav", wav,
                        *options], env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(trace) as f:
                opened = [m[1] for m in re.finditer(r'openat\([^,]+, "([^"]+)", [^)]*\) = \d+', f.read())]
            with open(log) as f:
                lines = f.read().splitlines()
            with wave.open(wav) as w:
                samples = array.array("h", w.readframes(w.getnframes()))
            return done, lines, samples, opened

    def test_a_headless_run_finds_its_soundfont_and_qts_japanese_texts(self):
        done, lines, samples, opened = self.played()
        self.assertTrue([p for p in opened if re.search(r"\.sf[23]$", p)], "a soundfont was opened")
        self.assertTrue([p for p in opened if p.endswith("/qtbase_ja.qm")], "Qt's Japanese texts were opened")
        self.assertTrue([line for line in lines if line.split()[1].startswith("9")], "notes were played")
        self.assertGreater(max(abs(s) for s in samples), 1000, "the soundfont sounded")

    def test_the_english_texts_come_from_the_installed_tree(self):
        done, _, _, opened = self.played("--language", "en")
        self.assertEqual(done.stderr.count("not installed"), 0, done.stderr)
        installed = os.path.realpath(f"{self.root}/usr/share/quavomat/translations/quavomat_en.qm")
        self.assertIn(installed, [os.path.realpath(p) for p in opened if p.endswith(".qm")])


class Desktop(Installed):
    def test_desktop_file_and_metainfo_validate_under_one_id(self):
        desktop = f"{self.root}/usr/share/applications/{APP_ID}.desktop"
        checked = run(["desktop-file-validate", desktop])
        self.assertEqual((checked.returncode, checked.stdout), (0, ""), checked.stderr)
        # validate-tree also finds the desktop file that the metainfo launches.
        checked = run(["appstreamcli", "validate-tree", "--no-net", self.root])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        metainfo = ET.parse(f"{self.root}/usr/share/metainfo/{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(metainfo.findtext("id"), APP_ID)
        self.assertEqual(metainfo.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(metainfo.findtext("project_license"), "MIT")
        with open(desktop) as f:
            self.assertIn(f"Icon={APP_ID}\n", f.read())

    def test_icons_in_every_size_are_drawn_from_the_svg(self):
        svg = ET.parse(f"{self.root}/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg").getroot()
        units = float(svg.get("width"))
        rects = [r for r in svg.iter() if r.tag.endswith("rect")]
        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = f"{self.root}/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
                width, height, pixel = read_png(path)
                self.assertEqual((width, height), (size, size))
                for r in rects:  # the middle of each rectangle has its colour
                    x = int((float(r.get("x", 0)) + float(r.get("width")) / 2) * size / units)
                    y = int((float(r.get("y", 0)) + float(r.get("height")) / 2) * size / units)
                    fill = r.get("fill").lstrip("#")
                    self.assertEqual(pixel(x, y), tuple(int(fill[i:i + 2], 16) for i in (0, 2, 4)) + (255,),
                                     f"{size}x{size} at {x},{y}")

    def test_the_licence_and_every_linked_library_are_in_the_copyright_file(self):
        with open(f"{self.root}/usr/share/doc/quavomat/copyright") as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^License: Expat$")
        # The libraries dpkg-shlibdeps found the program linked with, each named with its licence.
        linked = re.findall(r"(?:^|, |\| )(lib[\w.+-]+)", self.field("Depends"))
        self.assertIn("libqt6core6", linked)
        for package in linked:
            if package.startswith("libjack-0"):  # the other JACK, an alternative to libjack-jackd2-0
                continue
            self.assertRegex(text, rf"[( ]{re.escape(package)}[,)]", f"{package} is not in the copyright file")


def read_png(path):
    """(width, height, pixel(x, y) -> (r, g, b, a)), the pixels through ImageMagick."""
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is no PNG"
    width, height = struct.unpack(">II", head[16:24])
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    assert len(raw) == width * height * 4, path

    def pixel(x, y):
        return tuple(raw[(y * width + x) * 4:(y * width + x + 1) * 4])

    return width, height, pixel


class ManPage(Installed):
    def test_the_man_page_renders_without_warnings_and_has_its_sections(self):
        page = f"{self.root}/usr/share/man/man1/quavomat.1.gz"
        shown = run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                    env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        text = re.sub(r".\x08", "", shown.stdout)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                        "EXAMPLES", "SEE ALSO"):
            self.assertRegex(text, rf"(?m)^{section}$")

    def test_every_option_of_the_installed_program_is_in_the_man_page(self):
        helped = run([self.program, "--help"], env=self.env).stdout
        with gzip.open(f"{self.root}/usr/share/man/man1/quavomat.1.gz", "rt") as f:
            page = f.read().replace("\\-", "-")
        options = re.findall(r"(?m)^\s+(?:-\w, )?(--[\w-]+)", helped)
        self.assertGreater(len(options), 20)
        for option in options:
            self.assertIn(option, page)


class Completion(Installed):
    def complete(self, line, env=None):
        """What bash offers at the end of `line`, with the installed completion loaded."""
        words = shlex.split(line) + ([""] if line.endswith(" ") else [])
        words[0] = self.program
        script = (
            "source /usr/share/bash-completion/bash_completion\n"
            f"source {shlex.quote(self.root)}/usr/share/bash-completion/completions/quavomat\n"
            f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); COMP_CWORD={len(words) - 1}\n"
            f"COMP_LINE={shlex.quote(' '.join(words))}; COMP_POINT=${{#COMP_LINE}}\n"
            f"_quavomat {shlex.quote(self.program)} {shlex.quote(words[-1])} {shlex.quote(words[-2])}\n"
            'printf "%s\\n" "${COMPREPLY[@]}"\n')
        done = run(["bash", "-c", script], env=env or self.env, cwd=self.scratch.name)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_option_names_and_their_values(self):
        open(f"{self.scratch.name}/take.mid", "w").close()
        open(f"{self.scratch.name}/take.txt", "w").close()
        cases = [  # (what is typed, what must be offered, what must not)
            ("quavomat --so", {"--source", "--soundfont"}, {"--midi"}),
            ("quavomat --midi ", {"synth", "virtual", "none"}, {"--source"}),
            ("quavomat --midi vi", {"virtual"}, {"synth"}),
            ("quavomat --source ", {"camera", "test"}, set()),
            ("quavomat --chord ", {str(n) for n in range(12)} | {"C", "Am", "Bm"}, {"12"}),
            ("quavomat --chord A", {"A", "Am"}, {"C", "Bm"}),
            ("quavomat --pattern ", {str(n) for n in range(9)} | {"arc", "drums"}, {"9"}),
            ("quavomat --pattern t", {"two-rows", "three-rows"}, {"arc"}),
            ("quavomat --record ", {"take.mid"}, {"take.txt"}),
            ("quavomat --frames ", set(), {"--source"}),
            ("quavomat --language ", {"en", "ja"}, set()),
        ]
        for typed, offered, not_offered in cases:
            with self.subTest(typed=typed):
                got = set(self.complete(typed))
                self.assertTrue(offered <= got, f"{offered - got} missing from {sorted(got)}")
                self.assertFalse(not_offered & got)

    def test_every_option_of_the_installed_program_is_completed(self):
        helped = run([self.program, "--help"], env=self.env).stdout
        options = set(re.findall(r"(?m)^\s+(?:-\w, )?(--[\w-]+)", helped))
        self.assertEqual(set(self.complete("quavomat --")), options)

    def test_midi_offers_the_ports_listed_when_completing(self):
        env = dict(self.env, JACK_DEFAULT_SERVER=f"quavomat-package-{os.getpid()}", JACK_NO_START_SERVER="1")
        jackd = subprocess.Popen(["jackd", "-n", env["JACK_DEFAULT_SERVER"], "--no-realtime", "-d", "dummy", "-r",
                                  "48000", "-p", "256"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dump = None
        try:
            self.assertTrue(eventually(lambda: run(["jack_lsp"], env=env).returncode == 0))
            dump = subprocess.Popen(["jack_midi_dump"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(eventually(lambda: "midi-monitor:input" in run(["jack_lsp"], env=env).stdout))
            listed = [line.split("\t")[0] for line in run([self.program, "--list-midi"], env=env).stdout.splitlines()]
            ports = [p for p in listed if p not in ("synth", "virtual", "none")]
            self.assertTrue(ports, f"--list-midi shows the JACK port: {listed}")
            self.assertTrue(set(ports) <= set(self.complete("quavomat --midi ", env)))
            self.assertEqual(self.complete(f"quavomat --midi {ports[0][:4]}", env)[:1], [ports[0]])
        finally:
            jackd.terminate()  # the server first: stopped after its clients, it lingers
            jackd.wait(timeout=30)
            if dump:
                dump.kill()
                dump.wait()

    def test_zsh_completion_is_valid_zsh(self):
        checked = run(["zsh", "-n", f"{self.root}/usr/share/zsh/vendor-completions/_quavomat"])
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))


def eventually(check, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


if __name__ == "__main__":
    part = {"build": Build, "lintian": Lintian, "installed": Program, "desktop": Desktop, "manpage": ManPage,
            "completion": Completion}[sys.argv[4]]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(part))
    sys.exit(0 if result.wasSuccessful() else 1)
