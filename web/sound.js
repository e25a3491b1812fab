// The page's sound: an AudioContext, the synthesizer in an AudioWorklet
// (synth-worklet.js) with the run's SoundFont, a master volume, and an
// analyser on each side, whose levels the page (and its tests) can read.

// Fetches the run's SoundFont, telling `onProgress(fraction)` as it comes.
export async function fetchSoundFont(onProgress) {
  const response = await fetch("soundfont.sf2");
  if (!response.ok) throw new Error(`the SoundFont: ${response.status}`);
  const total = Number(response.headers.get("Content-Length")) || 0;
  const reader = response.body.getReader();
  const parts = [];
  let got = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    got += value.length;
    if (total > 0) onProgress(got / total);
  }
  const bytes = new Uint8Array(got);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  onProgress(1);
  return bytes.buffer;
}

export class Sound {
  constructor(context) {
    this.context = context;
    this.node = null;
  }

  // Loads the synthesizer into the audio thread and gives it the SoundFont.
  async start(soundFont, volume) {
    const context = this.context;
    await context.audioWorklet.addModule("libfluidsynth.js");
    await context.audioWorklet.addModule("js-synthesizer.worklet.js");
    await context.audioWorklet.addModule("synth-worklet.js");
    const node = new AudioWorkletNode(context, "wiretune-synth", {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
    });
    const ready = new Promise((resolve, reject) => {
      node.port.onmessage = (event) => {
        if (event.data.ready) resolve();
        if (event.data.failed) reject(new Error(event.data.failed));
      };
    });
    node.port.postMessage({ soundFont }, [soundFont]);
    await ready;
    this.master = new GainNode(context, { gain: volume });
    node.connect(this.master).connect(context.destination);
    const split = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
    this.master.connect(split);
    this.analysers = [0, 1].map((side) => {
      const analyser = new AnalyserNode(context, { fftSize: 2048 });
      split.connect(analyser, side);
      return analyser;
    });
    this.samples = new Float32Array(2048);
    this.node = node;
  }

  setVolume(volume) {
    if (this.master) this.master.gain.value = volume;
  }

  // Messages to play at their times: [seconds on the audio clock, bytes...].
  schedule(events) {
    if (this.node && events.length > 0) this.node.port.postMessage({ events });
  }

  // Messages to play at once (a page's programs and places on arriving,
  // notes stopped on a mute).
  now(messages) {
    if (this.node && messages.length > 0) {
      this.node.port.postMessage({ now: messages.map((m) => [0, ...m]) });
    }
  }

  // The output's RMS now, on each side.
  levels() {
    if (!this.analysers) return { left: 0, right: 0 };
    const [left, right] = this.analysers.map((analyser) => {
      analyser.getFloatTimeDomainData(this.samples);
      let sum = 0;
      for (const sample of this.samples) sum += sample * sample;
      return Math.sqrt(sum / this.samples.length);
    });
    return { left, right };
  }
}
