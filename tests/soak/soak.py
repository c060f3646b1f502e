#!/usr/bin/env python3
"""Soak run: the built program, headless, on a generated moving scene with random chord and
instrument changes every second. Checks, once it has ended:

- every note-on was ended on its channel (note-off, note-on at velocity 0, All Notes Off or
  All Sound Off): no note is left sounding after shutdown;
- the resident memory did not grow after the warm-up by more than --memory-slack-kib;
- the MIDI log agrees with the frames: its frame numbers never go back, and the shutdown
  lines carry the number of frames in the scene.

The scene is a VP8 clip in AVI (whose timestamps count frames exactly, so the 15 frames per
second the capture keeps lose none) made once with gst-launch-1.0 and kept in --work.
QUAVOMAT_SOAK_FRAMES in the environment overrides --frames.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

FRAME_RATE = 15


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", required=True, help="the quavomat binary")
    p.add_argument("--frames", type=int, default=100000)
    p.add_argument("--work", default=".", help="folder for the scene, the MIDI log and the program's output")
    p.add_argument("--seed", type=int, default=20240501)
    p.add_argument("--memory-slack-kib", type=int, default=1024,
                   help="how far the resident memory may rise above its level at the end of the warm-up")
    p.add_argument("--no-memory-check", action="store_true",
                   help="skip the memory check (sanitizer builds, whose allocators hold freed memory back)")
    p.add_argument("--timeout", type=float, help="seconds the run may take (default: 60 + frames / 400)")
    args = p.parse_args()
    if os.environ.get("QUAVOMAT_SOAK_FRAMES"):
        args.frames = int(os.environ["QUAVOMAT_SOAK_FRAMES"])
    if args.frames < 100:
        p.error(f"--frames {args.frames}: at least 100 frames are needed to tell warm-up from the rest")
    if args.timeout is None:
        args.timeout = 60 + args.frames / 400
    return args


def make_scene(work, frames):
    """A ball moving in waves whose colours invert every second: steady local motion and a
    whole-picture change that presses every switch once a second."""
    path = os.path.join(work, f"scene-{frames}.avi")
    if os.path.exists(path):
        return path
    partial = path + ".partial"
    pipeline = (f"videotestsrc pattern=ball motion=wavy flip=true num-buffers={frames} "
                f"! video/x-raw,width=160,height=120,framerate={FRAME_RATE}/1 "
                f"! vp8enc deadline=1 ! avimux ! filesink location={partial}")
    started = time.monotonic()
    subprocess.run(["gst-launch-1.0", "-q"] + pipeline.split(), check=True, timeout=60 + frames / 1000)
    os.replace(partial, path)
    print(f"soak: made {path} ({frames} frames) in {time.monotonic() - started:.1f} s")
    return path


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def last_logged_frame(log_path):
    """The frame number of the last whole line of the log, or None before the first."""
    try:
        with open(log_path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - 256))
            tail = f.read()
    except OSError:
        return None
    lines = tail.split(b"\n")[:-1]  # the last piece is unfinished or empty
    if not lines:
        return None
    try:
        return int(lines[-1].split()[0])
    except (ValueError, IndexError):
        return None


def run(args, scene, log_path, record_path):
    """Runs the program and samples (frame, resident KiB) until it ends."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", JACK_NO_START_SERVER="1")
    cmd = [args.program, "--headless", "--source", scene, "--midi", "none", "--midi-log", log_path,
           "--record", record_path,
           "--random-chord", "--random-instruments", "--switch-time", "1", "--seed", str(args.seed)]
    out_path = os.path.join(args.work, "soak-output.txt")
    samples = []
    started = time.monotonic()
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, env=env)
        while proc.poll() is None:
            if time.monotonic() - started > args.timeout:
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                sys.exit(f"soak: FAIL: the run took longer than {args.timeout:.0f} s; killed (output in {out_path})")
            rss = resident_kib(proc.pid)
            frame = last_logged_frame(log_path)
            if rss is not None and frame is not None:
                samples.append((frame, rss))
            time.sleep(0.005)
    seconds = time.monotonic() - started
    with open(out_path, "rb") as f:
        output = f.read().decode(errors="replace")
    return proc.returncode, seconds, samples, output


def follow_log(log_path, frames=None):
    """Reads the MIDI log through: returns (problems, lines, notes left sounding as
    {(channel, note): frame of its note-on}, note-ons, program changes, layouts, last frame).
    A frame above frames, when given, is a problem."""
    problems = []
    sounding = {}  # (channel, note) -> frame of its note-on
    note_ons = programs = layout_silences = 0
    last_frame = 0
    with open(log_path) as f:
        lines = f.read().split("\n")
    if lines[-1] != "":
        problems.append("the last line of the MIDI log is unfinished")
    lines = lines[:-1]
    for number, line in enumerate(lines, 1):
        fields = line.split()
        try:
            frame = int(fields[0])
            data = [int(b, 16) for b in fields[1:]]
        except (ValueError, IndexError):
            problems.append(f"line {number}: '{line}' is not '<frame> <hex bytes>'")
            continue
        if frame < last_frame:
            problems.append(f"line {number}: frame {frame} after frame {last_frame}")
        if frames is not None and frame > frames:
            problems.append(f"line {number}: frame {frame}, but the scene has {frames}")
        last_frame = max(last_frame, frame)
        if not data or not 0x80 <= data[0] <= 0xEF or any(b > 0x7F for b in data[1:]):
            problems.append(f"line {number}: '{line}' is not a channel message")
            continue
        kind, channel = data[0] & 0xF0, data[0] & 0x0F
        if kind == 0x90 and len(data) == 3 and data[2] > 0:
            note_ons += 1
            sounding[(channel, data[1])] = frame
        elif kind == 0x80 or kind == 0x90:
            sounding.pop((channel, data[1]), None)
        elif kind == 0xB0 and data[1] in (120, 123):
            for key in [k for k in sounding if k[0] == channel]:
                del sounding[key]
            if channel == 9 and data[1] == 123:
                layout_silences += 1
        elif kind == 0xC0:
            programs += 1
    return problems, lines, sounding, note_ons, programs, layout_silences, last_frame


def check_log(log_path, frames):
    """Returns (problems, figures) from the MIDI log."""
    problems, lines, sounding, note_ons, programs, layout_silences, last_frame = follow_log(log_path, frames)
    if last_frame != frames:
        problems.append(f"the MIDI log ends at frame {last_frame}, but the scene has {frames} frames")
    shutdown = [l for l in lines if l.startswith(f"{frames} B") and l.split()[2] in ("7B", "78")]
    if len(shutdown) < 8:
        problems.append(f"the shutdown at frame {frames} silenced {len(shutdown) // 2} channels, not 4")
    for (channel, note), frame in sorted(sounding.items(), key=lambda item: item[1]):
        problems.append(f"note {note} on channel {channel}, started at frame {frame}, was never ended")
    figures = dict(lines=len(lines), note_ons=note_ons, programs=programs, layouts=layout_silences)
    seconds = frames / FRAME_RATE
    # The scene and the random changes must really have happened, or the run proves nothing.
    if note_ons < frames / 100:
        problems.append(f"only {note_ons} note-ons in {frames} frames: the scene pressed hardly any switch")
    if programs < seconds / 4 or layout_silences < seconds / 4:
        problems.append(f"{programs} program changes and {layout_silences} layouts in {seconds:.0f} s: "
                        "the random changes did not run every second")
    return problems, figures


def check_memory(samples, frames, slack_kib):
    """The resident memory after the warm-up (the first tenth of the frames) may rise at most
    slack_kib above its level at the end of the warm-up, until the last frame.

    From the last frame on the program is shutting down: its exit runs the libraries' teardown
    code for the first time, which maps one to three megabytes of their pages (RssFile) in its
    last millisecond. Only a sampler slowed down by other work on the machine lands there, so
    counting it failed the check now and then under load and never alone."""
    warm_up = frames // 10
    after = [rss for frame, rss in samples if warm_up <= frame < frames]
    if len(after) < 5:
        return [f"only {len(after)} memory samples after the warm-up; the run is too short to judge"], {}
    base = after[0]
    peak = max(after)
    figures = dict(samples=len(after), base_kib=base, peak_kib=peak, final_kib=after[-1], growth_kib=peak - base)
    if peak - base > slack_kib:
        grown_at = next(frame for frame, rss in samples if frame >= warm_up and rss == peak)
        return [f"resident memory grew from {base} KiB to {peak} KiB (by frame {grown_at}), "
                f"more than the {slack_kib} KiB allowed"], figures
    return [], figures


def check_recording(record_path, log_path):
    """The Standard MIDI File holds exactly the log's messages, in order, read by an independent reader."""
    import mido  # Debian's python3-mido; imported here so the rest runs without it

    with open(log_path) as f:
        logged = [line.split(" ", 1)[1].strip() for line in f if line.strip()]
    recorded = [m.hex().upper() for m in mido.MidiFile(record_path) if not m.is_meta]
    if recorded == logged:
        return []
    for i, (a, b) in enumerate(zip(recorded, logged)):
        if a != b:
            return [f"the recording differs from the log at message {i}: {a} against {b}"]
    return [f"the recording has {len(recorded)} messages, the log {len(logged)}"]


def main():
    args = parse_args()
    os.makedirs(args.work, exist_ok=True)
    scene = make_scene(args.work, args.frames)
    log_path = os.path.join(args.work, "soak-midi.log")
    record_path = os.path.join(args.work, "soak.mid")
    for path in (log_path, record_path):
        if os.path.exists(path):
            os.remove(path)
    status, seconds, samples, output = run(args, scene, log_path, record_path)
    if status != 0:
        sys.exit(f"soak: FAIL: the program exited with status {status}:\n{output}")
    problems, figures = check_log(log_path, args.frames)
    problems += check_recording(record_path, log_path)
    print(f"soak: {args.frames} frames in {seconds:.1f} s ({args.frames / seconds:.0f} frames/s); "
          f"{figures['lines']} MIDI messages, {figures['note_ons']} note-ons, "
          f"{figures['programs']} program changes, {figures['layouts']} layouts")
    if args.no_memory_check:
        print("soak: memory not checked")
    else:
        memory_problems, memory = check_memory(samples, args.frames, args.memory_slack_kib)
        problems += memory_problems
        if memory:
            print(f"soak: resident memory after warm-up {memory['base_kib']} KiB, peak {memory['peak_kib']} KiB "
                  f"(+{memory['growth_kib']} KiB, {args.memory_slack_kib} allowed), {memory['samples']} samples")
    for problem in problems[:40]:
        print(f"soak: FAIL: {problem}")
    if len(problems) > 40:
        print(f"soak: FAIL: ... and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
