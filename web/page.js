// The page: plays the run's notes with the synthesizer as they come, a
// fixed look-ahead after the run sent them (so that the rhythm survives the
// network's jitter, and a tab in the background keeps playing: nothing
// waits on a timer), and draws them, with the voices, the counters and the
// last packets' lines.
//
// For tests, window.wiretune has `notes` ([ms, channel 1-16, note,
// velocity] as scheduled, ms from the run's first note), `expressions()`
// (each channel's loudness as scheduled, [ms, channel 1-16, value], as
// MIDI's controller 11 sets it), `rings()` (how many notes the roll ringed
// as a new key's), `levels()` (the output's RMS now, {left, right}),
// `state()`, `mute(voice, on)`, `solo(voice, on)` and `cut()` (breaks the
// stream as a network would).
import { Stream } from "./stream.js";
import { Sound, fetchSoundFont } from "./sound.js";
import { Roll } from "./roll.js";

const LOOKAHEAD = 0.1; // seconds between a message's arrival and its sound
const LINES = 30; // packets' lines shown
const AGENTS = 16; // sFlow agents shown

const $ = (id) => document.getElementById(id);
const context = new AudioContext({ latencyHint: "interactive" });
const sound = new Sound(context);
const roll = new Roll($("roll"));
const notes = [];
const expressions = []; // [seconds on the audio clock, channel 1-16, value]
let voices = [];
const muted = new Set();
const soloed = new Set();
// Whose notes come next: the last packet's voice, or the voice whose
// folded packets, bed or beat sound.
let voice = 0;
// Whether the next note is one that something new to its voice played, and
// for each voice whether its next folded note is (a new key's packet was
// folded into it), as the picture rings them.
let ringNext = false;
const newFolded = new Set();
let sawPacket = false;
let offset = null; // audio clock seconds = run seconds + offset
let firstDue = null;
let counters = null;
let lostHere = 0;
let retimed = 0;
let ended = false;
let stateText = "waiting";
const lines = [];
let linesChanged = false;
const agents = new Map();

function say(text, problem = false) {
  $("state").textContent = text;
  $("state").classList.toggle("problem", problem);
}

function audible(index) {
  return soloed.size > 0 ? soloed.has(index) : !muted.has(index);
}

// Stops at once what sounds on channels none of whose voices may be heard.
function silenceUnheard() {
  const heard = new Set();
  const all = new Set();
  voices.forEach((each, index) => {
    all.add(each.channel - 1);
    if (audible(index)) heard.add(each.channel - 1);
  });
  const stop = [];
  for (const channel of all) {
    if (!heard.has(channel)) stop.push([0xb0 | channel, 120, 0], [0xb0 | channel, 123, 0]);
  }
  sound.now(stop);
}

function toggle(set, index, on) {
  if (on) set.add(index);
  else set.delete(index);
  silenceUnheard();
  showVoices();
}

function showVoices() {
  const box = $("voices");
  box.replaceChildren();
  voices.forEach((each, index) => {
    const item = document.createElement("span");
    item.className = "voice";
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = each.colour;
    const name = document.createElement("span");
    const place = each.pan === undefined ? "" : each.pan < 0 ? ` L${-each.pan}` : each.pan > 0 ? ` R${each.pan}` : " C";
    const sound = each.instrument && each.instrument !== each.name ? each.instrument : "";
    name.textContent = `${each.name}${sound || place ? ` (${[sound, place.trim()].filter(Boolean).join(", ")})` : ""}`;
    const mute = document.createElement("button");
    mute.type = "button";
    mute.textContent = "mute";
    mute.setAttribute("aria-pressed", String(muted.has(index)));
    mute.onclick = () => toggle(muted, index, !muted.has(index));
    const solo = document.createElement("button");
    solo.type = "button";
    solo.textContent = "solo";
    solo.setAttribute("aria-pressed", String(soloed.has(index)));
    solo.onclick = () => toggle(soloed, index, !soloed.has(index));
    item.append(swatch, name, mute, solo);
    box.append(item);
  });
}

// The audio clock's time for a message of the run's time `us`: a fixed
// look-ahead after the earliest it could have come. A message later than
// that moves the rest later with it, rather than sound out of time.
function dueAt(us) {
  const now = context.currentTime;
  const run = us / 1e6;
  if (offset === null) offset = now - run;
  let due = run + offset + LOOKAHEAD;
  if (due < now) {
    offset = now - run;
    due = run + offset + LOOKAHEAD;
    retimed++;
  }
  return due;
}

function hello(message) {
  $("title").textContent = message.title || "";
  voices = message.voices || [];
  if (voices.length === 0) voices = [{ name: "notes", instrument: "", channel: 1, colour: "#0072b2" }];
  roll.setColours(voices.map((each) => each.colour));
  showVoices();
  offset = null;
  counters = message.counters;
  ended = message.ended;
  // The instruments and places set before this page came.
  const setUp = [];
  message.programs.forEach((program, channel) => {
    if (program >= 0) setUp.push([0xc0 | channel, program]);
  });
  message.pans.forEach((pan, channel) => {
    if (pan >= 0) setUp.push([0xb0 | channel, 10, pan]);
  });
  // A bed's loudness as it now is.
  (message.expressions || []).forEach((value, channel) => {
    if (value >= 0) {
      setUp.push([0xb0 | channel, 11, value]);
      roll.setExpression(context.currentTime, channel, value);
    }
  });
  sound.now(setUp);
}

function midi(message, events) {
  const bytes = message.d;
  const status = bytes[0];
  if (status >= 0xf0) return; // the run's closing message
  const due = dueAt(message.us);
  const kind = status & 0xf0;
  const channel = status & 0x0f;
  const lane = sawPacket ? voice : -1;
  if (kind === 0x90 && bytes[2] > 0) {
    const ring = ringNext && lane >= 0;
    if (ring) ringNext = false;
    roll.noteOn(due, channel, bytes[1], bytes[2], lane, ring);
    if (!audible(sawPacket ? voice : 0)) return;
    if (firstDue === null) firstDue = due;
    notes.push([(due - firstDue) * 1000, channel + 1, bytes[1], bytes[2]]);
  } else if (kind === 0x80 || kind === 0x90) {
    roll.noteOff(due, channel, bytes[1]);
  } else if (kind === 0xb0 && bytes[1] === 11) {
    // As the WAV's synthesizer hears it: the channel's notes grow louder or
    // softer at once, sounding ones too.
    roll.setExpression(due, channel, bytes[2]);
    expressions.push([due, channel + 1, bytes[2]]);
  }
  events.push([due, ...bytes]);
}

function voiceOf(message) {
  return message.v < voices.length ? message.v : 0;
}

// The notes that follow are the voice's own, not the last packet's: its
// folded packets', its bed's or its beat's.
function voiceNotes(message) {
  voice = voiceOf(message);
  ringNext = newFolded.has(voice);
  newFolded.delete(voice);
}

function packet(message) {
  sawPacket = true;
  voice = voiceOf(message);
  // Only this packet's own note (or its fold's) is a new key's.
  ringNext = Boolean(message.new) && message.f === "played";
  if (message.new && message.f === "folded") newFolded.add(voice);
  roll.packet(dueAt(message.us), message.f);
  // The line as --show prints it, what it plays or what became of it.
  lines.push({ text: message.s, voice, fate: message.f });
  if (lines.length > LINES) lines.shift();
  linesChanged = true;
  if (message.a) {
    const agent = message.a.split(" ")[0];
    agents.set(agent, (agents.get(agent) || 0) + (message.w || 1));
  }
}

// A bed's moment: its line among the packets' and, once it begins, its
// notes.
function bed(message) {
  sawPacket = true;
  if (message.k === "began") voiceNotes(message);
  lines.push({ text: message.s, voice: voiceOf(message), fate: "bed" });
  if (lines.length > LINES) lines.shift();
  linesChanged = true;
}

function hear(messages) {
  const events = [];
  for (const message of messages) {
    switch (message.t) {
      case "hello":
        hello(message);
        break;
      case "m":
        midi(message, events);
        break;
      case "p":
        packet(message);
        break;
      case "fold":
      case "beat":
        voiceNotes(message);
        break;
      case "bed":
        bed(message);
        break;
      case "n":
        counters = message;
        break;
      case "lost":
        lostHere += message.n;
        break;
      case "end":
        ended = true;
        break;
      default:
        break;
    }
  }
  sound.schedule(events);
}

function onState(state, delay) {
  stateText = state;
  if (state === "connecting") say("Connecting to the run…");
  if (state === "open") say(ended ? "The run has ended." : "Listening.");
  if (state === "broken") say(`The stream broke; trying again in ${(delay / 1000).toFixed(1)} s…`, true);
  if (state === "ended") say("The run has ended.");
}

const stream = new Stream(hear, onState);

function grouped(value) {
  return Number(value || 0).toLocaleString("en");
}

function showCounters() {
  if (!counters) return;
  let text = `packets ${grouped(counters.packets)}: played ${grouped(counters.played)}, ` +
    `folded ${grouped(counters.folded)}, silenced ${grouped(counters.silenced)}, ` +
    `skipped ${grouped(counters.skipped)}; notes ${grouped(counters.notes)}`;
  if (counters.lagUs > 0) text += `; worst lag ${grouped(Math.round(counters.lagUs / 1000))} ms`;
  text += `; lost ${grouped(counters.lost)} before the page, ${grouped(lostHere)} here`;
  if (retimed > 0) text += `; ${grouped(retimed)} late arrivals moved later`;
  $("counters").textContent = text;
  if (agents.size > 0) {
    const shown = [...agents.entries()].sort((a, b) => b[1] - a[1]).slice(0, AGENTS);
    $("agents").hidden = false;
    $("agents").textContent = `sFlow agents (${agents.size}): ` +
      shown.map(([agent, packets]) => `${agent} about ${grouped(packets)} packets`).join(", ");
  }
}

function showLines() {
  if (!linesChanged) return;
  linesChanged = false;
  const list = $("lines");
  while (list.children.length < LINES) list.append(document.createElement("li"));
  for (let i = 0; i < LINES; i++) {
    const item = list.children[i];
    const line = lines[lines.length - 1 - i];
    item.textContent = line ? line.text : "";
    item.className = line ? line.fate : "";
    item.style.borderLeftColor = line && voices[line.voice] ? voices[line.voice].colour : "transparent";
  }
}

let shownAt = 0;
function frame(now) {
  roll.draw(context.currentTime);
  if (now - shownAt > 100) {
    shownAt = now;
    showCounters();
    showLines();
  }
  requestAnimationFrame(frame);
}

const soundFont = fetchSoundFont((fraction) => {
  $("loading").value = fraction;
});
let begun = false;

async function begin() {
  if (begun) return;
  begun = true;
  $("listen").disabled = true;
  $("loading").hidden = false;
  $("loading-label").hidden = false;
  try {
    say("Loading the SoundFont…");
    await context.resume();
    await sound.start(await soundFont, Number($("volume").value));
  } catch (error) {
    say(`The sound cannot start: ${error.message}`, true);
    stateText = "failed";
    return;
  }
  $("loading").hidden = true;
  $("loading-label").hidden = true;
  $("listen").textContent = "Listening";
  stream.open();
  requestAnimationFrame(frame);
}

$("listen").addEventListener("click", begin);
$("volume").addEventListener("input", (event) => sound.setVolume(Number(event.target.value)));
// Where the browser lets a page play by itself, it starts at once.
if (context.state === "running") begin();

window.wiretune = {
  notes,
  expressions: () => expressions.map(([due, ...rest]) => [(due - (firstDue ?? due)) * 1000, ...rest]),
  rings: () => roll.rings,
  levels: () => sound.levels(),
  state: () => stateText,
  mute: (index, on = true) => toggle(muted, index, on),
  solo: (index, on = true) => toggle(soloed, index, on),
  cut: () => stream.cut(),
};
