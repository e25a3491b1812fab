"""Prints a MIDI file as mido reads it, for the C++ tests to compare.

Usage: read_midi.py FILE [tracks]

First line: "type <format> tracks <count> ticks <ticks per beat>". Then one
line per event of the (merged) file: its absolute time in milliseconds with
three decimals, as mido computes it from the tempo, and either the message's
bytes in hex or "meta <type>" (followed by the name for a track's name,
read as UTF-8).
With "tracks", each track in turn instead: a line "track <index>", then its
own events, their times counted from the track's start at the file's first
tempo. Exits 77 when mido is not installed.
"""
import sys

try:
    import mido
except ImportError:
    sys.exit(77)


def event_text(message):
    if not message.is_meta:
        return " ".join(f"{byte:02x}" for byte in message.bytes())
    if message.type == "track_name":
        return f"meta track_name {message.name}"
    return f"meta {message.type}"


# Names are written in UTF-8: read them so, strictly, so that a name cut
# inside a character fails the reading.
midi = mido.MidiFile(sys.argv[1], charset="utf-8")
print(f"type {midi.type} tracks {len(midi.tracks)} ticks {midi.ticks_per_beat}")
if len(sys.argv) > 2 and sys.argv[2] == "tracks":
    tempos = [m.tempo for t in midi.tracks for m in t if m.type == "set_tempo"]
    tempo = tempos[0] if tempos else 500000
    for index, track in enumerate(midi.tracks):
        print(f"track {index}")
        ticks = 0
        for message in track:
            ticks += message.time
            seconds = mido.tick2second(ticks, midi.ticks_per_beat, tempo)
            print(f"{seconds * 1000:.3f} {event_text(message)}")
else:
    seconds = 0.0
    for message in midi:
        seconds += message.time
        print(f"{seconds * 1000:.3f} {event_text(message)}")
