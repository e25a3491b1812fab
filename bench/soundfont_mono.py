#!/usr/bin/python3
"""How much each General MIDI program of a SoundFont loses when its stereo
is summed to mono (a laptop's or a phone's single speaker, a mono Bluetooth
speaker, a room's PA): the measure the ready voices' instruments are chosen
by.

Each program plays five notes from A2 to D5 (a second each, velocity 100,
centred, FluidSynth's reverb and chorus on as wiretune plays them), rendered
by the FluidSynth library itself (through ctypes) at 44.1 kHz. Over the
sound of all five:

  stereo level  the mean power of the two channels, (L^2 + R^2) / 2
  mono level    the power of their mean, ((L + R) / 2)^2
  mono loss     stereo level over mono level, in dB: 0 for a sound the same
                in both channels, 3 for channels that have nothing in common,
                more for channels out of phase (they cancel when summed)
  correlation   of the two channels, -1 to 1

  soundfont_mono.py [--soundfont SF2] [--programs 0,48,...]

prints a table, one program a line, loss first; --rows prints the named
programs as bench rows instead (see rows.py), each against the ready voices'
goal of at most 3 dB.
"""

import argparse
import ctypes
import ctypes.util
import os
import sys

import numpy

import rows

SECTION = "12 listening"
RATE = 44100
NOTES = (45, 52, 60, 67, 74)  # A2 E3 C4 G4 D5
NOTE_SECONDS = 1.0
GOAL_DB = 3.0
DEFAULT_SOUNDFONT = "/usr/share/sounds/sf2/default-GM.sf2"

# General MIDI's names, program 0-127.
GM_NAMES = (
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano",
    "Honky-tonk Piano", "Electric Piano 1", "Electric Piano 2", "Harpsichord",
    "Clavinet", "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ",
    "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ",
    "Accordion", "Harmonica", "Tango Accordion", "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)", "Electric Guitar (jazz)",
    "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar",
    "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass",
    "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin",
    "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings",
    "Orchestral Harp", "Timpani", "String Ensemble 1", "String Ensemble 2",
    "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs",
    "Synth Choir", "Orchestra Hit", "Trumpet", "Trombone", "Tuba",
    "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet", "Piccolo", "Flute",
    "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle",
    "Ocarina", "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)",
    "Lead 4 (chiff)", "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)",
    "Lead 8 (bass + lead)", "Pad 1 (new age)", "Pad 2 (warm)",
    "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)",
    "Pad 7 (halo)", "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)",
    "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
    "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo",
    "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum",
    "Melodic Tom", "Synth Drum", "Reverse Cymbal", "Guitar Fret Noise",
    "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter",
    "Applause", "Gunshot")


class Synth:
    """A FluidSynth synthesizer with the SoundFont loaded, as wiretune makes
    one (gain 1, 44.1 kHz)."""

    def __init__(self, soundfont):
        path = ctypes.util.find_library("fluidsynth")
        if path is None:
            raise RuntimeError("no FluidSynth library")
        lib = ctypes.CDLL(path)
        lib.new_fluid_settings.restype = ctypes.c_void_p
        lib.new_fluid_synth.restype = ctypes.c_void_p
        lib.new_fluid_synth.argtypes = [ctypes.c_void_p]
        lib.fluid_settings_setnum.argtypes = [ctypes.c_void_p,
                                              ctypes.c_char_p,
                                              ctypes.c_double]
        lib.fluid_synth_sfload.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                           ctypes.c_int]
        for name in ("fluid_synth_noteon", "fluid_synth_program_change",
                     "fluid_synth_noteoff", "fluid_synth_system_reset",
                     "fluid_synth_cc"):
            getattr(lib, name).argtypes = [ctypes.c_void_p] + \
                [ctypes.c_int] * (3 if name in ("fluid_synth_noteon",
                                                "fluid_synth_cc") else
                                  2 if name != "fluid_synth_system_reset"
                                  else 0)
        lib.fluid_synth_write_float.argtypes = [
            ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
            ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        lib.fluid_set_log_function.argtypes = [ctypes.c_int, ctypes.c_void_p,
                                               ctypes.c_void_p]
        for level in range(5):  # its warnings are no figures
            lib.fluid_set_log_function(level, None, None)
        self.lib = lib
        settings = lib.new_fluid_settings()
        lib.fluid_settings_setnum(settings, b"synth.sample-rate", RATE)
        lib.fluid_settings_setnum(settings, b"synth.gain", 1.0)
        self.synth = lib.new_fluid_synth(settings)
        if lib.fluid_synth_sfload(self.synth, soundfont.encode(), 1) < 0:
            raise RuntimeError("cannot load %s" % soundfont)

    def render(self, seconds):
        frames = int(seconds * RATE)
        out = numpy.zeros(2 * frames, dtype=numpy.float32)
        pointer = out.ctypes.data_as(ctypes.c_void_p)
        self.lib.fluid_synth_write_float(self.synth, frames, pointer, 0, 2,
                                         pointer, 1, 2)
        return out.reshape(-1, 2).astype(numpy.float64)

    def program(self, program):
        """The five notes on `program`, each held a second, then its
        release: the frames, left and right."""
        lib = self.lib
        lib.fluid_synth_system_reset(self.synth)
        self.render(0.1)
        lib.fluid_synth_program_change(self.synth, 0, program)
        lib.fluid_synth_cc(self.synth, 0, 10, 64)  # centred, as pan=C sends
        parts = []
        for note in NOTES:
            lib.fluid_synth_noteon(self.synth, 0, note, 100)
            parts.append(self.render(NOTE_SECONDS * 0.8))
            lib.fluid_synth_noteoff(self.synth, 0, note)
            parts.append(self.render(NOTE_SECONDS * 0.2))
        parts.append(self.render(1.0))
        return numpy.concatenate(parts)


def mono_loss(frames):
    """(mono loss in dB, correlation of the channels)."""
    left, right = frames[:, 0], frames[:, 1]
    stereo = numpy.mean((left ** 2 + right ** 2) / 2)
    mono = numpy.mean(((left + right) / 2) ** 2)
    if stereo <= 0:
        return float("nan"), float("nan")
    loss = 10 * numpy.log10(stereo / mono) if mono > 0 else float("inf")
    spread = numpy.sqrt(numpy.mean(left ** 2) * numpy.mean(right ** 2))
    return float(loss), float(numpy.mean(left * right) / spread)


def measure(soundfont, programs):
    synth = Synth(soundfont)
    return {program: mono_loss(synth.program(program))
            for program in programs}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--soundfont", default=DEFAULT_SOUNDFONT)
    parser.add_argument("--programs", default=None,
                        help="programs 0-127, comma-separated (default all)")
    parser.add_argument("--rows", action="store_true")
    args = parser.parse_args()
    programs = ([int(p) for p in args.programs.split(",")] if args.programs
                else range(128))
    figures = measure(args.soundfont, programs)
    if args.rows:
        for program, (loss, correlation) in figures.items():
            rows.emit(SECTION, "mono loss of program %d (%s)" % (
                program + 1, GM_NAMES[program]),
                "%.1f dB (correlation %+.2f)" % (loss, correlation),
                "<= %g dB" % GOAL_DB, bool(loss <= GOAL_DB))
        return 0
    print("# %s (%s): each General MIDI program summed to mono against "
          "its stereo level" % (args.soundfont,
                                os.path.realpath(args.soundfont)))
    print("# (bench/soundfont_mono.py; programs numbered 1-128 as in "
          "wiretune's list)")
    print("%-4s %-26s %9s %12s" % ("#", "program", "mono loss",
                                   "correlation"))
    for program, (loss, correlation) in sorted(
            figures.items(), key=lambda item: -item[1][0]):
        print("%-4d %-26s %6.1f dB %+12.2f" % (program + 1,
                                                GM_NAMES[program], loss,
                                                correlation))
    return 0


if __name__ == "__main__":
    sys.exit(main())
