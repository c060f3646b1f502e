"""Prints a MIDI file as an independent reader sees it: a header line, then one line per
channel message with its absolute time in milliseconds and its bytes in hex."""
import sys

import mido

midi = mido.MidiFile(sys.argv[1])
print(f"type {midi.type} tracks {len(midi.tracks)} length_ms {round(midi.length * 1000)}")
now = 0.0
for message in midi:  # times are in seconds, tempo applied
    now += message.time
    if not message.is_meta:
        print(f"{round(now * 1000)} {message.hex().upper()}")
