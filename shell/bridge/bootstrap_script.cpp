// window.__VORLANE__: invoke() posts JSON text to the "vorlane" message handler and
// unwraps the envelope; the shell calls deliver() with each event's payload text, and
// setSession() when a window kept for reuse opens (a new session) or closes.
#include "shell/bridge/bootstrap_script.h"

namespace shell::detail {

// Returns one string, built on the first call. The script sends ArrayBuffers and typed-array views
// as base64 under "bytes" and other payloads under "args", undefined becoming {}.
const std::string& bootstrap_script() {
  // Guarded to run once per page and frozen on window, so page code cannot swap the bridge. invoke
  // rejects payloads JSON cannot carry before posting, and turns a reply envelope with ok false
  // into a rejection carrying its error. setSession(true) advances the id, setSession(false) keeps
  // it: open, close and reopen give {live:true,id:1}, {live:false,id:1}, {live:true,id:2}. session
  // is replaced rather than changed, so session() returns the current object and a page can
  // compare ids to see a new session. Session handlers run over a copy of the set and a throwing
  // one is logged without stopping the rest.
  static const std::string source = R"JS((() => {
  if (window.__VORLANE__) return;
  const channel = window.webkit.messageHandlers.vorlane;
  const listeners = new Map();

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };

  const messageFor = (cmd, payload) => {
    if (payload instanceof ArrayBuffer) return { cmd, bytes: toBase64(new Uint8Array(payload)) };
    if (ArrayBuffer.isView(payload)) {
      return { cmd, bytes: toBase64(new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength)) };
    }
    return { cmd, args: payload === undefined ? {} : payload };
  };

  const invoke = (cmd, payload) => {
    let text;
    try {
      text = JSON.stringify(messageFor(cmd, payload));
    } catch (e) {
      return Promise.reject(String(e));  // a payload that JSON cannot carry
    }
    return channel.postMessage(text).then((answer) => {
      const reply = JSON.parse(answer);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };

  const on = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, []);
    const entry = { handler };
    listeners.get(event).push(entry);
    return () => {
      const list = listeners.get(event) || [];
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
    };
  };

  const deliver = (event, payloadText) => {
    const payload = payloadText === undefined || payloadText === "" ? null : JSON.parse(payloadText);
    for (const { handler } of [...(listeners.get(event) || [])]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  // {live, id}: pages render while live and begin anew when the id changes.
  let session = { live: true, id: 0 };
  const sessionListeners = new Set();
  const onSession = (handler) => {
    sessionListeners.add(handler);
    return () => sessionListeners.delete(handler);
  };
  const setSession = (live) => {
    session = { live: !!live, id: live ? session.id + 1 : session.id };
    for (const handler of [...sessionListeners]) {
      try {
        handler(session);
      } catch (e) {
        console.error(e);
      }
    }
  };

  Object.defineProperty(window, "__VORLANE__", {
    value: { invoke, on, deliver, session: () => session, onSession, setSession },
    writable: false,
    configurable: false,
  });
  channel.postMessage(JSON.stringify({ cmd: "__ready__" }));
})();
)JS";
  // Callers get a reference to the static, valid for the whole process.
  return source;
}

}  // namespace shell::detail
