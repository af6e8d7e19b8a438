// The one way both pages reach the back end: commands by name and host events. It talks to a
// transport object that the host injects before any page script runs (web/host/page_transport.js;
// the page tests inject the same script over a stand-in channel):
//   globalThis.__tallowbyTransport = {
//     invoke(name, args) -> Promise<{ ok: boolean, value: any }>,
//     listen(event, handler(payload)) -> unlisten function,
//     appVersion() -> Promise<{ ok: boolean, value: string }>,
//     startDragging() -> Promise<{ ok: boolean, value: null }>,
//   }
// The application version is the host's own query, not one of the program's commands.

function transport() {
  const t = globalThis.__tallowbyTransport;
  if (!t) throw new Error("Tallowby host bridge is not available");
  return t;
}

// Resolves with the command's success value; rejects with its error value unchanged.
export async function invoke(name, args = {}) {
  return unwrap(await transport().invoke(name, args));
}

// Resolves with the application version, as the host reports it.
export async function appVersion() {
  return unwrap(await transport().appVersion());
}

function unwrap(answer) {
  if (answer && answer.ok) return answer.value;
  throw answer ? answer.value : "No answer from the host";
}

// Starts moving the page's window with the pointer, from the button press now held on it.
export async function startDragging() {
  return unwrap(await transport().startDragging());
}

// Calls `handler(payload)` for every host event of that name; answers a function that stops it.
export function listen(event, handler) {
  return transport().listen(event, handler);
}
