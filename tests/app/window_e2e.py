"""The window on a real X server (Xvfb) against a real JACK server. Usage: window_e2e.py QUAVOMAT"""
import os
import subprocess
import sys
import time
import unittest

QUAVOMAT = sys.argv[1]


def eventually(check, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


class WindowOnX11(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=f"quavomat-window-{os.getpid()}", JACK_NO_START_SERVER="1",
                        QT_QPA_PLATFORM="xcb")
        self.jackd = subprocess.Popen(["jackd", "-n", self.env["JACK_DEFAULT_SERVER"], "--no-realtime", "-d", "dummy",
                                       "-r", "48000", "-p", "256"], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.assertTrue(eventually(lambda: subprocess.run(["jack_lsp"], env=self.env, capture_output=True, timeout=10)
                                   .returncode == 0))
        # A display of its own: Xvfb writes the number it took.
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.env["DISPLAY"] = ":" + f.readline().strip()

    def tearDown(self):
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        self.jackd.terminate()
        self.jackd.wait(timeout=30)

    def ports(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10).stdout.split("\n")

    # Qt's X11 platform takes -name and --name as its own: the port was Quavomat:Quavomat.
    def test_name_names_the_port_in_the_window(self):
        # Two names, so that the second run never meets the first's client on its way out.
        for given, port in ((["--name", "cam6"], "cam6:cam6"), (["--name=cam7"], "cam7:cam7")):
            with self.subTest(given=given):
                run = subprocess.Popen([QUAVOMAT, "--source", "test", "--midi", "virtual"] + given,
                                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                try:
                    self.assertTrue(eventually(lambda: port in self.ports() or run.poll() is not None),
                                    "the window's port never appeared")
                    self.assertIn(port, self.ports())
                    self.assertNotIn("Quavomat:Quavomat", self.ports())
                finally:
                    run.terminate()
                    _, err = run.communicate(timeout=30)
                self.assertTrue(eventually(lambda: port not in self.ports()), err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
