// Stands in for the shell's bootstrap in the browser: records every call, answers from a table
// that the test sets (or from a model the test exposes), holds answers until the test
// releases them, and delivers events.
(() => {
  const defaults = {
    check_permissions: { value: { screen_capture: 'granted', platform: 'linux' } },
    load_settings: { value: null },
    save_settings: { value: null },
    get_default_settings: { value: null },
    get_today_scan_count: { value: 0 },
    increment_scan_count: { value: 1 },
    'plugin:log|log': { value: null },
    'plugin:updater|check': { value: null },
    'plugin:app|version': { value: '0.2.1' }
  };
  const responses = { ...defaults, ...(window.__FAKE_RESPONSES__ ?? {}) };
  const handlers = new Map();
  const calls = [];
  const held = [];
  let nextListenerId = 1;
  // The shell's sessions of a window kept for reuse; a test begins and ends them.
  let session = { live: !window.__FAKE_HELD__, id: 0 };
  const sessionListeners = new Set();
  function setSession(live) {
    session = { live, id: live ? session.id + 1 : session.id };
    for (const handler of [...sessionListeners]) handler(session);
  }

  function deliver(event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
  }

  function answer(cmd, args) {
    let spec = responses[cmd];
    if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
    if (spec === undefined) return Promise.reject(`Command ${cmd} not found`);
    if (spec.hold) return new Promise((resolve, reject) => held.push({ cmd, args, resolve, reject }));
    // Answered by a model that the test keeps outside the page, so it outlives a reload:
    // { value } or { error }, and events to deliver after the answer.
    if (spec.model) {
      return window[spec.model](cmd, args).then(({ events = [], ...outcome }) => {
        setTimeout(() => events.forEach(([event, payload]) => deliver(event, JSON.stringify(payload ?? null))), 0);
        return 'error' in outcome ? Promise.reject(outcome.error) : outcome.value;
      });
    }
    if ('error' in spec) return Promise.reject(spec.error);
    return Promise.resolve(structuredClone(spec.value));
  }

  window.__VORLANE__ = {
    invoke(cmd, payload) {
      const args = JSON.parse(JSON.stringify(payload ?? null));
      calls.push({ cmd, args });
      if (cmd === 'plugin:event|listen') return Promise.resolve(nextListenerId++);
      if (cmd === 'plugin:event|unlisten') return Promise.resolve(null);
      if (cmd === 'plugin:event|emit' && !(cmd in responses)) {
        // The native side sends an emitted event back to every window, the caller's included.
        queueMicrotask(() => deliver(args.event, JSON.stringify(args.payload ?? null)));
        return Promise.resolve(null);
      }
      return answer(cmd, args);
    },
    on(event, handler) {
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
      return () => {
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      };
    },
    deliver,
    session: () => session,
    onSession(handler) {
      sessionListeners.add(handler);
      return () => sessionListeners.delete(handler);
    },
    setSession
  };

  window.__fake = {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    respond(cmd, spec) {
      responses[cmd] = spec;
    },
    heldCount: (cmd) => held.filter((h) => h.cmd === cmd).length,
    // Settles the oldest held call of `cmd`.
    release(cmd, outcome) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error(`no held call of ${cmd}`);
      const [call] = held.splice(i, 1);
      if ('error' in outcome) call.reject(outcome.error);
      else call.resolve(structuredClone(outcome.value));
    },
    releaseAll(cmd, outcome) {
      while (held.some((h) => h.cmd === cmd)) window.__fake.release(cmd, outcome);
    },
    emit: (event, payload) => deliver(event, JSON.stringify(payload ?? null)),
    setSession,
    listenerCount: (event) => (handlers.get(event) ?? []).length
  };
})();
