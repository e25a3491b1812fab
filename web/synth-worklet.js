// The synthesizer, in the audio thread: FluidSynth (compiled for the
// browser, loaded before this file with js-synthesizer's worklet side)
// playing the run's MIDI messages, each at the audio clock's time it was
// scheduled for, to the sample: the page schedules them ahead, so that the
// rhythm survives the network's jitter.
const JSSynth = globalThis.JSSynth;

// As the built-in synthesizer of --synth and --wav plays: FluidSynth's
// defaults (reverb and chorus on) at the gain of 1.0 it is given there
// (see src/output/fluid_synth.cc); the page's master volume follows.
const SETTINGS = { initialGain: 1.0, midiChannelCount: 16 };

class WiretuneSynth extends AudioWorkletProcessor {
  constructor() {
    super();
    // [time in seconds, status, data1, data2], in the order of time.
    this.queue = [];
    this.head = 0;
    this.synth = null;
    this.port.onmessage = (event) => this.hear(event.data);
  }

  async hear(data) {
    if (data.soundFont) {
      try {
        await JSSynth.Synthesizer.waitForWasmInitialized();
        const synth = new JSSynth.Synthesizer();
        synth.init(sampleRate, SETTINGS);
        await synth.loadSFont(data.soundFont);
        this.synth = synth;
        this.port.postMessage({ ready: true });
      } catch (error) {
        this.port.postMessage({ failed: String(error) });
      }
      return;
    }
    if (data.events) {
      for (const event of data.events) this.add(event);
    }
    if (data.now && this.synth) {
      for (const event of data.now) this.apply(event);
    }
  }

  // Events come in time order, almost always after those queued.
  add(event) {
    const queue = this.queue;
    let at = queue.length;
    while (at > this.head && queue[at - 1][0] > event[0]) --at;
    queue.splice(at, 0, event);
  }

  apply(event) {
    const synth = this.synth;
    const status = event[1];
    const channel = status & 0x0f;
    switch (status & 0xf0) {
      case 0x90:
        if (event[3] > 0) synth.midiNoteOn(channel, event[2], event[3]);
        else synth.midiNoteOff(channel, event[2]);
        break;
      case 0x80:
        synth.midiNoteOff(channel, event[2]);
        break;
      case 0xb0:
        synth.midiControl(channel, event[2], event[3]);
        break;
      case 0xc0:
        synth.midiProgramChange(channel, event[2]);
        break;
      case 0xe0:
        synth.midiPitchBend(channel, (event[3] << 7) | event[2]);
        break;
      default:
        break;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    if (!this.synth) return true;
    const frames = left.length;
    const queue = this.queue;
    let done = 0;
    const end = currentTime + frames / sampleRate;
    while (this.head < queue.length && queue[this.head][0] < end) {
      const event = queue[this.head++];
      const at = Math.min(frames, Math.max(done, Math.round((event[0] - currentTime) * sampleRate)));
      if (at > done) {
        this.synth.render([left.subarray(done, at), right.subarray(done, at)]);
        done = at;
      }
      this.apply(event);
    }
    if (this.head > 1024) {
      queue.splice(0, this.head);
      this.head = 0;
    }
    if (done < frames) {
      this.synth.render([left.subarray(done), right.subarray(done)]);
    }
    return true;
  }
}

registerProcessor("wiretune-synth", WiretuneSynth);
