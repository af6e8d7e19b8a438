// The transport that bridge.js talks to, injected by the host at document start into the top
// frame of the bundle's documents (and by the page tests into theirs). The file is this one
// function: the host runs it as `(<this file>)(<the window's token as a JSON string>);`, so the
// token stays in its closure, where no page script can read it.
// Arguments travel as JSON text; host events arrive through __tallowbyHostEvent with the payload
// as JSON text, never as code.
function installPageTransport(token) {
  "use strict";
  if (window !== window.top) return;
  const channel = window.webkit.messageHandlers.tallowby;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const listeners = new Map();
  const load = fetch.bind(window);
  const Decoder = TextDecoder;
  const join = Function.prototype.call.bind(Array.prototype.join);
  const push = Function.prototype.call.bind(Array.prototype.push);
  // Replies arrive as JSON text (a value handed across processes could lose its key order):
  // a success value as it stands, an error value after a leading "!". A large reply is fetched
  // once from the bundle, under the name that follows a leading "@".
  const answer = (text) => (text[0] === "!" ? { ok: false, value: parse(slice(text, 1)) } : { ok: true, value: parse(text) });
  // Read as a stream, decoded piece by piece and joined once: reading the body as one text takes
  // time that grows with the square of its length in the web view.
  const readWhole = async (response) => {
    const reader = response.body.getReader();
    const decoder = new Decoder("utf-8", { fatal: true });
    const parts = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      push(parts, decoder.decode(value, { stream: true }));
    }
    push(parts, decoder.decode());
    return join(parts, "");
  };
  const receive = (text) => {
    if (text[0] !== "@") return text;
    return load("/host-reply/" + slice(text, 1)).then((response) => {
      if (!response.ok || !response.body) throw new Error("The host's answer could not be read");
      return readWhole(response);
    });
  };
  const send = (message) => post({ ...message, token }).then(receive).then(answer);
  const transport = Object.freeze({
    invoke(name, args) {
      return send({ kind: "invoke", name: String(name), args: stringify(args === undefined ? {} : args) });
    },
    appVersion() {
      return send({ kind: "app_version" });
    },
    startDragging() {
      return send({ kind: "start_drag" });
    },
    listen(event, handler) {
      const name = String(event);
      let handlers = listeners.get(name);
      if (!handlers) {
        handlers = new Set();
        listeners.set(name, handlers);
      }
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        handlers.delete(entry);
      };
    },
  });
  const deliver = (event, payloadJson) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = parse(payloadJson);
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(globalThis, "__tallowbyTransport", { value: transport });
  Object.defineProperty(globalThis, "__tallowbyHostEvent", { value: deliver });
}
