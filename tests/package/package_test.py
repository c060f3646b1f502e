"""The Debian package as a user gets it: built as a packager builds it, twice, made by CPack, checked
by lintian, unpacked with dpkg -x into a scratch root and used from there (the program, its desktop
files, man page and completion).
Usage: package_test.py BUILD_DIR DEB_DIR APP_ID build|lintian|installed|desktop|manpage|completion
"build" makes the packages into DEB_DIR; the other parts read them from there."""
import array
import datetime
import glob
import gzip
import hashlib
import io
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ET

BUILD_DIR, DEB_DIR, APP_ID = sys.argv[1:4]
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A packager's own date for the files, not the release date that is the default.
SOURCE_DATE_EPOCH = 1767225600  # 2026-01-01 00:00 UTC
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
    """The packages as a packager makes them (Debian's build flags with hardening, no tests, warnings as
    errors), from two build folders: what they hold must not depend on where they were built."""

    def packager_build(self, tree):
        """Configures and builds the source in `tree` and makes its packages: the folder they are in."""
        env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all", SOURCE_DATE_EPOCH=str(SOURCE_DATE_EPOCH))
        flags = {v: run(["dpkg-buildflags", "--get", v], cwd=SOURCE_DIR, env=env).stdout.strip()
                 for v in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")}
        self.assertIn("-fstack-protector-strong", flags["CXXFLAGS"])
        env.update(CXXFLAGS=f"{flags['CXXFLAGS']} {flags['CPPFLAGS']}", LDFLAGS=flags["LDFLAGS"])
        steps = [
            ["cmake", "-S", SOURCE_DIR, "-B", tree, "-DCMAKE_BUILD_TYPE=None", "-DCMAKE_INSTALL_PREFIX=/usr",
             "-DBUILD_TESTING=OFF", "-DQUAVOMAT_WERROR=ON"],
            ["cmake", "--build", tree, "-j", str(min(4, len(os.sched_getaffinity(0))))],
        ]
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True, env=env, timeout=1500)
            self.assertEqual(done.returncode, 0, " ".join(step) + "\n" + (done.stdout + done.stderr)[-6000:])
        with open(f"{tree}/CMakeCache.txt") as f:
            cache = f.read()
        self.assertIn("BUILD_TESTING:BOOL=OFF", cache)
        self.assertNotRegex(cache, r"(?m)^(GTest|benchmark)_DIR:", "GoogleTest or Google Benchmark was looked for")
        packages = f"{tree}/packages"
        shutil.rmtree(packages, ignore_errors=True)
        made = subprocess.run(["cpack", "-G", "DEB", "--config", f"{tree}/CPackConfig.cmake", "-B", packages],
                              capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        return packages

    def test_two_build_folders_make_the_same_packages(self):
        trees = [f"{BUILD_DIR}/tests/package/packager/first", f"{BUILD_DIR}/tests/package/packager/second-folder"]
        made = [self.packager_build(tree) for tree in trees]
        for suffix in ("deb", "ddeb"):
            first, second = (glob.glob(f"{d}/quavomat*_*.{suffix}") for d in made)
            self.assertEqual((len(first), len(second)), (1, 1), f"one .{suffix} from each build")
            with self.subTest(package=os.path.basename(first[0])):
                members = [deb_members(p) for p in (first[0], second[0])]
                differing = sorted(k for k in members[0].keys() | members[1].keys()
                                   if members[0].get(k) != members[1].get(k))
                self.assertEqual(differing, [], "files that differ between the two builds")
                with open(first[0], "rb") as a, open(second[0], "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"the two .{suffix} files differ")
                for name, (mtime, _) in members[0].items():
                    self.assertEqual(mtime, SOURCE_DATE_EPOCH, f"{name} is dated SOURCE_DATE_EPOCH")
        # Without SOURCE_DATE_EPOCH, the files are dated the release date that the metainfo gives.
        released = ET.parse(f"{trees[0]}/data/{APP_ID}.metainfo.xml").find("releases/release").get("date")
        release_epoch = int(datetime.datetime.fromisoformat(released).replace(tzinfo=datetime.timezone.utc).timestamp())
        undated = f"{trees[0]}/undated"
        shutil.rmtree(undated, ignore_errors=True)
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        again = subprocess.run(["cpack", "-G", "DEB", "--config", f"{trees[0]}/CPackConfig.cmake", "-B", undated],
                               capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(len(glob.glob(f"{undated}/*.*deb")), 2)
        for package in glob.glob(f"{undated}/*.*deb"):
            dates = {mtime for mtime, _ in deb_members(package).values()}
            self.assertEqual(dates, {release_epoch}, os.path.basename(package))
        shutil.rmtree(undated)

        program = deb_file(glob.glob(f"{made[0]}/quavomat_*.deb")[0], "./usr/bin/quavomat")
        for folder in [SOURCE_DIR] + trees:
            self.assertNotIn(os.path.realpath(folder).encode(), program, "a build path in the program")
        for old in glob.glob(f"{DEB_DIR}/*.*deb"):
            os.remove(old)
        os.makedirs(DEB_DIR, exist_ok=True)
        for package in glob.glob(f"{made[0]}/*.*deb"):
            shutil.copy(package, DEB_DIR)
        the_package("deb")
        the_package("ddeb")


def deb_members(path):
    """{member of the control and data archives: (mtime, sha256 of its bytes or link target)}."""
    with open(path, "rb") as f:
        ar = f.read()
    assert ar.startswith(b"!<arch>\n"), f"{path} is no ar archive"
    members, at = {}, 8
    while at < len(ar):
        name, mtime, size = ar[at:at + 16].decode().strip(), int(ar[at + 16:at + 28]), int(ar[at + 48:at + 58])
        body = ar[at + 60:at + 60 + size]
        members[name] = (mtime, hashlib.sha256(body).hexdigest())
        if name.startswith(("control.tar", "data.tar")):
            with tarfile.open(fileobj=io.BytesIO(body)) as tar:
                for entry in tar:
                    content = tar.extractfile(entry).read() if entry.isfile() else entry.linkname.encode()
                    members[f"{name}:{entry.name}"] = (entry.mtime, hashlib.sha256(content).hexdigest())
        at += 60 + size + size % 2
    return members


def deb_file(path, name):
    """The bytes of one file in a package."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        return t.extractfile(name).read()


class Lintian(unittest.TestCase):
    def test_lintian_finds_no_errors_in_the_package_and_its_debug_symbols(self):
        for package in (the_package("deb"), the_package("ddeb")):
            # Lintian leaves scratch files of its own (mldbm-elf-*) in the temporary folder: one of ours,
            # removed after it.
            with self.subTest(package=os.path.basename(package)), tempfile.TemporaryDirectory() as scratch:
                checked = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", package],
                              env=dict(os.environ, TMPDIR=scratch))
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

    def test_the_example_instruments_are_installed_and_play(self):
        examples = glob.glob(f"{self.root}/usr/share/quavomat/instruments/*.json")
        self.assertTrue(examples, "no example instrument")
        for example in examples:
            with self.subTest(example=os.path.basename(example)):
                done, lines, _, opened = self.played("--instrument", example)
                self.assertIn(os.path.realpath(example), [os.path.realpath(p) for p in opened])
                self.assertTrue([line for line in lines if line.split()[1].startswith("9")], "notes were played")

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
    def rendered(self):
        page = f"{self.root}/usr/share/man/man1/quavomat.1.gz"
        shown = run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                    env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        return re.sub(r".\x08", "", shown.stdout)

    def source(self):
        with gzip.open(f"{self.root}/usr/share/man/man1/quavomat.1.gz", "rt") as f:
            return f.read().replace("\\-", "-")

    def test_the_man_page_renders_without_warnings_and_has_its_sections(self):
        text = self.rendered()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                        "EXAMPLES", "SEE ALSO"):
            self.assertRegex(text, rf"(?m)^{section}$")

    def test_the_man_page_shows_its_japanese_names(self):
        # Written without a UTF-8 locale, each of them would be a run of "?".
        text = self.rendered()
        self.assertNotRegex(text, r"\?\?")
        for name in ("表示", "言語"):  # the menus that --projector and --language name
            self.assertIn(name, text)

    def test_the_files_the_man_page_names_are_in_the_package(self):
        page = self.source()
        named = set(re.findall(r"/usr/share/(?:doc/)?quavomat/[\w./-]*\w/?", page))
        for path in ("/usr/share/doc/quavomat/osc.md", "/usr/share/doc/quavomat/instrument-format.md",
                     "/usr/share/doc/quavomat/remote.md",
                     "/usr/share/doc/quavomat/room.md", "/usr/share/quavomat/instruments/"):
            self.assertIn(path, named)
        for path in named:
            self.assertTrue(os.path.exists(self.root + path), f"{path} is not in the package")
        # --help names the documents as the source tree has them; the page names them installed.
        self.assertNotRegex(page, r"(?<![\w/])docs/")

    def test_every_option_of_the_installed_program_is_in_the_man_page(self):
        helped = run([self.program, "--help"], env=self.env).stdout
        page = self.source()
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
        os.makedirs(f"{self.scratch.name}/instruments", exist_ok=True)
        cases = [  # (what is typed, what must be offered, what must not)
            ("quavomat --so", {"--source", "--soundfont"}, {"--midi"}),
            ("quavomat --midi ", {"synth", "virtual", "none"}, {"--source"}),
            ("quavomat --midi vi", {"virtual"}, {"synth"}),
            ("quavomat --midi-in ", {"virtual"}, {"--source", "synth"}),
            ("quavomat --midi-map ", {"take.txt", "take.mid"}, {"--source"}),
            ("quavomat --source ", {"camera", "test"}, set()),
            ("quavomat --chord ", {str(n) for n in range(12)} | {"C", "Am", "Bm"}, {"12"}),
            ("quavomat --chord A", {"A", "Am"}, {"C", "Bm"}),
            ("quavomat --pattern ", {str(n) for n in range(9)} | {"arc", "drums"}, {"9"}),
            ("quavomat --pattern t", {"two-rows", "three-rows"}, {"arc"}),
            ("quavomat --record ", {"take.mid"}, {"take.txt"}),
            ("quavomat --frames ", set(), {"--source"}),
            ("quavomat --language ", {"en", "ja"}, set()),
            ("quavomat --zoom ", {"1", "1.25", "1.5", "2"}, {"--source"}),
            ("quavomat --zoom 1.", {"1.25", "1.5"}, {"2"}),
            ("quavomat --theme ", {"light", "dark", "contrast"}, set()),
            ("quavomat --fps ", {"15", "30", "60"}, {"--source", "45"}),
            ("quavomat --fps 3", {"30"}, {"15", "60"}),
            ("quavomat --osc-cells ", {"blob", "floats"}, {"--source"}),
            ("quavomat --osc-in-files ", {"instruments"}, {"take.mid", "take.txt"}),
            ("quavomat --midi synth,", {"synth,virtual", "synth,synth"}, {"synth,none", "virtual"}),
            ("quavomat --midi synth,virtual,vi", {"synth,virtual,virtual"}, {"virtual", "synth,virtual,synth"}),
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
