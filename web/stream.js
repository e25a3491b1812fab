// The run's stream: one WebSocket to /stream?token=TOKEN, reopened by itself
// when it breaks, until the run has ended. Each frame is a JSON array of
// messages (see src/output/web_stream.h); nothing is ever sent back, as
// nothing a page says may change the run.

// The token is the name of the folder the page is served from.
export function pageToken() {
  return location.pathname.split("/")[1] || "";
}

export class Stream {
  // `onMessages(messages, arrivalMs)` hears each frame's messages;
  // `onState(state, detail)` hears "connecting", "open", "broken" (with the
  // delay before it tries again) and "ended".
  constructor(onMessages, onState) {
    this.onMessages = onMessages;
    this.onState = onState;
    this.socket = null;
    this.ended = false;
    this.retryMs = 500;
  }

  open() {
    if (this.ended) return;
    this.onState("connecting");
    const url = `ws://${location.host}/stream?token=${encodeURIComponent(pageToken())}`;
    const socket = new WebSocket(url);
    this.socket = socket;
    socket.onopen = () => {
      this.retryMs = 500;
      this.onState("open");
    };
    socket.onmessage = (event) => {
      let messages;
      try {
        messages = JSON.parse(event.data);
      } catch {
        return;
      }
      if (!Array.isArray(messages)) return;
      for (const message of messages) {
        if (message && message.t === "end") this.ended = true;
      }
      this.onMessages(messages, performance.now());
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      // The server closes every stream so when the run ends, even when its
      // last message could not be sent.
      if (event.code === 1000 && event.reason === "the run has ended") {
        this.ended = true;
      }
      if (this.ended) {
        this.onState("ended");
        return;
      }
      const delay = this.retryMs;
      this.retryMs = Math.min(this.retryMs * 2, 5000);
      this.onState("broken", delay);
      setTimeout(() => this.open(), delay);
    };
  }

  // For tests: ends the connection as a broken network would.
  cut() {
    if (this.socket) this.socket.close();
  }
}
