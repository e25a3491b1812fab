"""Prints facts about a WAV file, as Python's wave module and numpy read it.

    wav_facts.py FILE                      the header line only
    wav_facts.py FILE samples              then every sample, one a line
    wav_facts.py FILE window FROM TO ...   then, per window (in seconds), the
                                           RMS (full scale = 1) and dominant
                                           frequency of the channels' mix
    wav_facts.py FILE level                then "peak DB full N": the peak in
                                           dBFS and how many samples are at
                                           full scale (clipped)

Header line: "channels C rate R width W frames N riff_size_ok B". Exits 77
when numpy is needed but not installed.
"""
import os
import struct
import sys
import wave

path = sys.argv[1]
with open(path, "rb") as raw:
    riff_size = struct.unpack("<4sI4s", raw.read(12))[1]
riff_size_ok = int(riff_size + 8 == os.path.getsize(path))
with wave.open(path, "rb") as wav:
    channels, width, rate = wav.getnchannels(), wav.getsampwidth(), wav.getframerate()
    frames = wav.getnframes()
    data = wav.readframes(frames)
print(f"channels {channels} rate {rate} width {width} frames {frames} "
      f"riff_size_ok {riff_size_ok}")
samples = struct.unpack(f"<{len(data) // 2}h", data)

if len(sys.argv) > 2 and sys.argv[2] == "level":
    import math
    peak = max((abs(sample) for sample in samples), default=0)
    full = sum(1 for sample in samples if sample in (32767, -32768))
    db = 20 * math.log10(peak / 32768.0) if peak else -999.0
    print(f"peak {db:.2f} full {full}")
elif len(sys.argv) > 2 and sys.argv[2] == "samples":
    for sample in samples:
        print(sample)
elif len(sys.argv) > 2 and sys.argv[2] == "window":
    try:
        import numpy
    except ImportError:
        sys.exit(77)
    mix = numpy.array(samples, dtype=float).reshape(-1, channels).mean(axis=1)
    mix /= 32768.0
    bounds = sys.argv[3:]
    for start, end in zip(bounds[0::2], bounds[1::2]):
        part = mix[int(float(start) * rate):int(float(end) * rate)]
        rms = float(numpy.sqrt(numpy.mean(part ** 2)))
        spectrum = numpy.abs(numpy.fft.rfft(part * numpy.hanning(len(part))))
        peak = int(numpy.argmax(spectrum[1:-1])) + 1
        # A parabola through the peak bin and its neighbours places the peak
        # between bins.
        left, centre, right = numpy.log(spectrum[peak - 1:peak + 2] + 1e-12)
        # A flat spectrum (a silent window) has no peak to place: its
        # frequency is nan, said without numpy's warning of a 0 / 0.
        curve = left - 2 * centre + right
        offset = 0.5 * (left - right) / curve if curve else float("nan")
        frequency = (peak + offset) * rate / len(part)
        print(f"window {start} {end} rms {rms:.6f} frequency {frequency:.2f}")
