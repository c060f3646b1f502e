"""Footage for the end-to-end tests that run the program."""
import subprocess


def make_sequence(folder, frames, name="f%05d.png"):
    """A dark ball moving across a white room, 160 x 120 at 15 frames per second, as PNG files;
    returns the pattern that names them."""
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "background-color=0xffffffff",
         "foreground-color=0xff000000", f"num-buffers={frames}", "!",
         "video/x-raw,width=160,height=120,framerate=15/1", "!", "videoconvert", "!", "pngenc", "!",
         "multifilesink", f"location={folder}/{name}"], check=True)
    return f"{folder}/{name}"
