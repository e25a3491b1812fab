"""What a rendering says to a listener, measured from its files alone: the
WAV's simple audio features and a nearest-neighbour classifier over them
(can the scenarios be told apart by ear?), and from the MIDI file the
harmony (how often notes sounding together clash) and each voice's pitch
classes.

Features of a WAV file, over its sound after the opening cue (the first
CUE_SECONDS, the same in every run) and its mix of both channels unless
said:
  level          mean power, dB below full scale
  level spread   the standard deviation of the level of 50 ms frames
                 (frames below -90 dB counted at -90)
  loud frames    the level the loudest tenth of frames reach
  onsets         onsets a second: frames whose spectral flux (the rise of
                 the magnitude spectrum from the frame before) passes
                 the median's by a margin, and that of its neighbours
  centroid       spectral centroid, its mean over frames weighted by
                 their power, as log2 of Hz
  rolloff        the frequency below which 85% of the power lies, log2 Hz
  flatness       spectral flatness (geometric over arithmetic mean), its
                 mean over sounding frames
  chroma         the power in each of the 12 pitch classes (65 Hz-4 kHz),
                 as shares of their sum, and their entropy
  balance        left over right power, dB
  width          the correlation of the two channels

The classifier: each feature scaled to zero mean and unit spread over the
set (the chroma's twelve shares together weigh as two features), distances
Euclidean, and each rendering given the scenario of its nearest other
(leave-one-out). Its accuracy is the share given their own scenario.
"""

import math

import numpy

CUE_SECONDS = 2.5
FRAME = 2048
HOP = 2205  # 50 ms at 44.1 kHz
SILENCE_DB = -90.0
HARSH = (1, 6, 11)  # minor second (and minor ninth ...), tritone, major 7th


def read_wav(path):
    """(frames as float in -1..1, one row per frame, rate)."""
    import wave
    with wave.open(path) as reader:
        if reader.getsampwidth() != 2:
            raise RuntimeError("%s: not 16-bit" % path)
        rate = reader.getframerate()
        channels = reader.getnchannels()
        data = reader.readframes(reader.getnframes())
    samples = numpy.frombuffer(data, dtype="<i2").reshape(-1, channels)
    return samples.astype(numpy.float64) / 32768.0, rate


def level_db(samples):
    power = float(numpy.mean(samples ** 2)) if len(samples) else 0.0
    return 10 * math.log10(power) if power > 0 else SILENCE_DB * 2


def after_cue(samples, rate):
    return samples[int(CUE_SECONDS * rate):]


def features(path):
    """The features of one WAV file, by name (chroma as 12 values)."""
    samples, rate = read_wav(path)
    samples = after_cue(samples, rate)
    if len(samples) < FRAME * 4:
        raise RuntimeError("%s: too short to hear" % path)
    left, right = samples[:, 0], samples[:, 1]
    mix = (left + right) / 2
    count = 1 + (len(mix) - FRAME) // HOP
    index = numpy.arange(FRAME)[None, :] + HOP * numpy.arange(count)[:, None]
    frames = mix[index] * numpy.hanning(FRAME)[None, :]
    spectrum = numpy.abs(numpy.fft.rfft(frames, axis=1))
    power = spectrum ** 2
    hertz = numpy.fft.rfftfreq(FRAME, 1.0 / rate)
    frame_power = numpy.mean(mix[index] ** 2, axis=1)
    frame_db = numpy.maximum(10 * numpy.log10(frame_power + 1e-20),
                             SILENCE_DB)
    total = power.sum(axis=1)
    sounding = frame_db > -70
    weights = total / total.sum() if total.sum() > 0 else \
        numpy.full(count, 1.0 / count)
    centroid = float(numpy.sum(weights * (power @ hertz) /
                               numpy.maximum(total, 1e-30)))
    cumulative = numpy.cumsum(power.sum(axis=0))
    rolloff = float(hertz[numpy.searchsorted(cumulative,
                                             0.85 * cumulative[-1])])
    geometric = numpy.exp(numpy.mean(numpy.log(power[:, 1:] + 1e-20),
                                     axis=1))
    arithmetic = numpy.mean(power[:, 1:], axis=1) + 1e-20
    flatness = float(numpy.mean((geometric / arithmetic)[sounding])) \
        if sounding.any() else 1.0
    # Onsets: spectral flux peaks.
    flux = numpy.maximum(numpy.diff(numpy.log1p(1000 * spectrum), axis=0),
                         0).sum(axis=1)
    threshold = numpy.median(flux) * 1.5 + 1e-9 + 0.1 * flux.std()
    peaks = (flux[1:-1] > threshold) & (flux[1:-1] >= flux[:-2]) & \
        (flux[1:-1] > flux[2:])
    seconds = len(mix) / rate
    # Chroma: each bin from 65 Hz to 4 kHz to its pitch class.
    band = (hertz >= 65) & (hertz <= 4000)
    classes = numpy.round(12 * numpy.log2(hertz[band] / 440.0)).astype(int) \
        % 12
    chroma = numpy.zeros(12)
    numpy.add.at(chroma, (classes + 9) % 12, power[:, band].sum(axis=0))
    chroma = chroma / chroma.sum() if chroma.sum() > 0 else \
        numpy.full(12, 1 / 12.0)
    entropy = float(-numpy.sum(chroma * numpy.log2(chroma + 1e-12)))
    left_power, right_power = numpy.mean(left ** 2), numpy.mean(right ** 2)
    spread = math.sqrt(left_power * right_power)
    return {
        "level": level_db(mix),
        "level spread": float(numpy.std(frame_db)),
        "loud frames": float(numpy.percentile(frame_db, 90)),
        "onsets": float(peaks.sum()) / seconds,
        "centroid": math.log2(max(centroid, 20.0)),
        "rolloff": math.log2(max(rolloff, 20.0)),
        "flatness": flatness,
        "chroma entropy": entropy,
        "chroma": list(chroma),
        "balance": 10 * math.log10((left_power + 1e-20) /
                                   (right_power + 1e-20)),
        "width": float(numpy.mean(left * right) / spread) if spread > 0
        else 1.0,
    }


def feature_matrix(feature_sets):
    """The scaled matrix the classifier works on, one row a rendering."""
    names = [name for name in feature_sets[0] if name != "chroma"]
    plain = numpy.array([[f[name] for name in names] for f in feature_sets])
    chroma = numpy.array([f["chroma"] for f in feature_sets])

    def scaled(columns):
        spread = columns.std(axis=0)
        spread[spread == 0] = 1
        return (columns - columns.mean(axis=0)) / spread

    return numpy.hstack([scaled(plain),
                         scaled(chroma) * math.sqrt(2.0 / 12)])


def nearest_neighbour_accuracy(feature_sets, labels):
    """(share told right, the confusions as (label, told) pairs)."""
    matrix = feature_matrix(feature_sets)
    distances = numpy.linalg.norm(matrix[:, None, :] - matrix[None, :, :],
                                  axis=2)
    numpy.fill_diagonal(distances, numpy.inf)
    told = [labels[int(numpy.argmin(row))] for row in distances]
    wrong = [(label, guess) for label, guess in zip(labels, told)
             if label != guess]
    return 1 - len(wrong) / len(labels), wrong


# --------------------------------------------------------------------------
# From the MIDI file (tracks as listening.read_midi gives them)


def melodic_notes(tracks, voices=None):
    """(start ms, end ms, note, voice) of every melodic note (not channel
    10), of the named voices (all when None); a note never ended counts to
    the end of its track's last note."""
    notes = []
    for name, track in tracks.items():
        if voices is not None and name not in voices:
            continue
        melodic = track.melodic()
        end_of_track = max((n[0] + (n[1] or 0) for n in melodic), default=0)
        for start, length, note, _, _ in melodic:
            end = start + length if length is not None else end_of_track
            notes.append((start, end, note, name))
    return notes


def harsh_share(notes):
    """Of the time pairs of notes sound together (summed over pairs), the
    share whose interval is harsh: (share, pair-ms in all)."""
    notes = sorted(notes)
    together = harsh = 0.0
    active = []
    for start, end, note, _ in notes:
        active = [a for a in active if a[1] > start]
        for other_start, other_end, other, _ in active:
            overlap = min(end, other_end) - start
            if overlap <= 0:
                continue
            together += overlap
            if abs(note - other) % 12 in HARSH:
                harsh += overlap
        active.append((start, end, note, None))
    return (harsh / together if together else 0.0), together


def pitch_classes(notes):
    """By voice: (notes, distinct pitch classes)."""
    by_voice = {}
    for _, _, note, voice in notes:
        count, classes = by_voice.get(voice, (0, set()))
        classes.add(note % 12)
        by_voice[voice] = (count + 1, classes)
    return {voice: (count, len(classes))
            for voice, (count, classes) in by_voice.items()}
