// The live piano roll, drawn as --picture draws a run: time across (the
// last kWindow seconds, now at the right edge), pitch up (the octaves the
// run has used), each voice in its colour with velocity as the colour's
// strength, the cue in grey, and the packets' strip along the bottom
// (played, folded into their voice's next note, skipped). A note's strength
// is its velocity scaled by its channel's expression, so a bed, held while
// its traffic flows, is a band that grows stronger and fainter with its
// loudness; a ring marks each note that something new to its voice played.
// One canvas, redrawn each animation frame from rings of fixed size, so
// that thousands of notes a second cost no element each.

const WINDOW = 12; // seconds shown
const NOTES = 1 << 16; // notes kept
const TICKS = 1 << 15; // packet marks kept
const CUE = "#bbbbbb";
const TICK = { played: "#555555", folded: "#888888", skipped: "#d55e00" };
const STRIP = 30; // pixels of packet strip
const RINGS = 1 << 12; // new keys' rings kept
const RING = "#222222";
const RING_RADIUS = 6;

export class Roll {
  constructor(canvas) {
    this.canvas = canvas;
    this.start = new Float64Array(NOTES);
    this.end = new Float64Array(NOTES);
    this.pitch = new Uint8Array(NOTES);
    this.velocity = new Uint8Array(NOTES); // as heard: scaled by expression
    this.lane = new Int16Array(NOTES); // voice, or -1 for the cue
    this.count = 0;
    this.sounding = new Map(); // channel * 128 + key -> note index
    this.struck = new Map(); // note index -> its velocity as struck
    this.expression = new Uint8Array(16).fill(127);
    this.ringTime = new Float64Array(RINGS);
    this.ringKey = new Uint8Array(RINGS);
    this.rings = 0;
    this.tickTime = new Float64Array(TICKS);
    this.tickKind = new Array(TICKS);
    this.ticks = 0;
    this.low = 127;
    this.high = 0;
    this.colours = [];
  }

  setColours(colours) {
    this.colours = colours;
  }

  // `ring`: the note is a new key's.
  noteOn(time, channel, key, velocity, lane, ring = false) {
    // A key struck again before its note-off (drum voices share a channel)
    // ends the note before.
    this.noteOff(time, channel, key);
    const index = this.add(time, key, Math.floor((velocity * this.expression[channel]) / 127), lane);
    this.sounding.set(channel * 128 + key, index);
    this.struck.set(index, velocity);
    this.low = Math.min(this.low, Math.floor(key / 12) * 12);
    this.high = Math.max(this.high, Math.floor(key / 12) * 12 + 11);
    if (ring) {
      const at = this.rings % RINGS;
      this.ringTime[at] = time;
      this.ringKey[at] = key;
      this.rings++;
    }
  }

  add(time, key, velocity, lane) {
    const at = this.count % NOTES;
    this.start[at] = time;
    this.end[at] = Infinity;
    this.pitch[at] = key;
    this.velocity[at] = velocity;
    this.lane[at] = lane;
    return this.count++;
  }

  noteOff(time, channel, key) {
    const index = this.sounding.get(channel * 128 + key);
    if (index === undefined) return;
    this.sounding.delete(channel * 128 + key);
    this.struck.delete(index);
    if (this.count - index <= NOTES) this.end[index % NOTES] = time;
  }

  // A channel's loudness moved (MIDI expression): each note sounding on it
  // goes on from `time` at the strength the new loudness gives it.
  setExpression(time, channel, value) {
    this.expression[channel] = value;
    for (const [slot, index] of this.sounding) {
      if (Math.floor(slot / 128) !== channel) continue;
      const velocity = this.struck.get(index);
      this.struck.delete(index);
      if (this.count - index > NOTES) {
        this.sounding.delete(slot);
        continue;
      }
      const at = index % NOTES;
      const heard = Math.max(1, Math.floor((velocity * value) / 127));
      if (heard === this.velocity[at]) {
        this.struck.set(index, velocity);
        continue;
      }
      this.end[at] = time;
      const next = this.add(time, this.pitch[at], heard, this.lane[at]);
      this.sounding.set(slot, next);
      this.struck.set(next, velocity);
    }
  }

  packet(time, fate) {
    if (fate === "silenced") return;
    const at = this.ticks % TICKS;
    this.tickTime[at] = time;
    this.tickKind[at] = fate;
    this.ticks++;
  }

  draw(now) {
    const canvas = this.canvas;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const scale = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * scale)) canvas.width = Math.round(width * scale);
    if (canvas.height !== Math.round(height * scale)) canvas.height = Math.round(height * scale);
    const g = canvas.getContext("2d");
    g.setTransform(scale, 0, 0, scale, 0, 0);
    g.clearRect(0, 0, width, height);
    const left = 44;
    const plotWidth = width - left - 4;
    const plotHeight = height - STRIP - 6;
    const from = now - WINDOW;
    const x = (time) => left + ((time - from) / WINDOW) * plotWidth;
    const low = this.high >= this.low ? this.low : 48;
    const high = this.high >= this.low ? this.high : 83;
    const rowHeight = plotHeight / (high - low + 1);

    // Octave lines and names.
    g.strokeStyle = "#e4e4e4";
    g.fillStyle = "#555";
    g.font = "11px system-ui, sans-serif";
    g.lineWidth = 1;
    for (let c = low; c <= high; c += 12) {
      const y = plotHeight - (c - low + 1) * rowHeight + rowHeight;
      g.beginPath();
      g.moveTo(left, Math.round(y) + 0.5);
      g.lineTo(width, Math.round(y) + 0.5);
      g.stroke();
      g.fillText(`C${c / 12 - 1}`, 4, y);
    }

    // The notes that overlap the window, newest last.
    const oldest = Math.max(0, this.count - NOTES);
    for (let i = oldest; i < this.count; i++) {
      const at = i % NOTES;
      const end = Math.min(this.end[at], now);
      if (end < from || this.start[at] > now) continue;
      const lane = this.lane[at];
      g.fillStyle = lane < 0 ? CUE : this.colours[lane] || "#0072b2";
      const level = Math.max(0, Math.floor(((this.velocity[at] - 1) * 8) / 127));
      g.globalAlpha = 0.3 + (0.7 * level) / 7;
      const x0 = Math.max(left, x(this.start[at]));
      const y = plotHeight - (this.pitch[at] - low + 1) * rowHeight;
      g.fillRect(x0, y, Math.max(2, x(end) - x0), Math.max(2, rowHeight - 1));
    }
    g.globalAlpha = 1;

    // A ring around the start of each new key's note, over the notes.
    g.strokeStyle = RING;
    g.lineWidth = 2;
    for (let i = Math.max(0, this.rings - RINGS); i < this.rings; i++) {
      const at = i % RINGS;
      const time = this.ringTime[at];
      if (time < from || time > now) continue;
      const y = plotHeight - (this.ringKey[at] - low + 1) * rowHeight + rowHeight / 2;
      g.beginPath();
      g.arc(x(time), y, RING_RADIUS, 0, 2 * Math.PI);
      g.stroke();
    }

    // The packets' strip.
    const top = plotHeight + 6;
    const oldestTick = Math.max(0, this.ticks - TICKS);
    for (let i = oldestTick; i < this.ticks; i++) {
      const at = i % TICKS;
      const time = this.tickTime[at];
      if (time < from || time > now) continue;
      const kind = this.tickKind[at];
      g.fillStyle = TICK[kind] || TICK.played;
      const row = kind === "played" ? 0 : kind === "folded" ? 1 : 2;
      g.fillRect(Math.round(x(time)), top + row * 9, 1, 8);
    }
  }
}
