// window.__VORLANE__: invoke() posts JSON text to the "vorlane" message handler and
// unwraps the envelope; the shell calls deliver() with each event's payload text.
#include "shell/detail/bootstrap_script.h"

namespace shell::detail {

// The script text is built on the first call and the same string returned after; C++ runs that
// initialisation once even when calls race.
const std::string& bootstrap_script() {
  // Runs once per page: it returns when __VORLANE__ exists, and the property can be neither
  // reassigned nor redefined. ArrayBuffers and typed-array views go as base64 in "bytes", read
  // 0x8000 bytes at a time to keep fromCharCode's argument count bounded (70000 bytes: 32768,
  // 32768, 4464); other payloads go as "args", undefined as {}. deliver walks a copy of the list,
  // so a handler that unsubscribes skips no other, and empty text gives a null payload.
  // "__ready__" tells the shell the page can take events.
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

  Object.defineProperty(window, "__VORLANE__", {
    value: { invoke, on, deliver },
    writable: false,
    configurable: false,
  });
  channel.postMessage(JSON.stringify({ cmd: "__ready__" }));
})();
)JS";
  return source;
}

}  // namespace shell::detail
