"""Prints a MIDI file as mido reads it, for the C++ tests to compare.

First line: "type <format> tracks <count> ticks <ticks per beat>". Then one
line per event of the (merged) file: its absolute time in milliseconds with
three decimals, as mido computes it from the tempo, and either the message's
bytes in hex or "meta <type>". Exits 77 when mido is not installed.
"""
import sys

try:
    import mido
except ImportError:
    sys.exit(77)

midi = mido.MidiFile(sys.argv[1])
print(f"type {midi.type} tracks {len(midi.tracks)} ticks {midi.ticks_per_beat}")
seconds = 0.0
for message in midi:
    seconds += message.time
    if message.is_meta:
        text = f"meta {message.type}"
    else:
        text = " ".join(f"{byte:02x}" for byte in message.bytes())
    print(f"{seconds * 1000:.3f} {text}")
