// The pages' one way to the native side: commands, events, dialogs, logging, version,
// restart, updates and the link opener. Nothing else in the pages touches
// window.__VORLANE__ (the bridge that the shell injects into every page).
//
// Channels: a Channel argument travels as the text "__CHANNEL__:<id>"; the native side sends
// each message to it as the event "__channel__:<id>" with the message as payload.

function bridge() {
  const b = window.__VORLANE__;
  if (!b) throw new Error('the shell bridge is missing');
  return b;
}

// Resolves with the command's JSON result; rejects with the failure's text.
export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

// The page's session in its window, {live, id}. A window that the shell keeps for reuse
// (the overlay) ends its page's session when it closes and begins a new one, with a new id,
// when it opens again; other windows have one session for the page's life.
export function pageSession() {
  return window.__VORLANE__?.session?.() ?? { live: true, id: 0 };
}

// Calls handler(session) on every change; returns the function that stops it.
export function onPageSession(handler) {
  return window.__VORLANE__?.onSession?.(handler) ?? (() => {});
}

let nextHandlerId = 1;

// Calls handler({event, payload}) for every `event` from any window; resolves with the
// function that stops listening.
export async function listen(event, handler) {
  const off = bridge().on(event, handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: nextHandlerId++ });
  } catch (error) {
    off();
    throw error;
  }
  return () => {
    off();
    return invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

// Delivered to every window, this one included.
export function emit(event, payload) {
  return invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload });
}

export class Channel {
  #off;

  constructor() {
    // Events reach every window: the id must not repeat in another page.
    this.id = globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
    this.onmessage = () => {};
    this.#off = bridge().on(`__channel__:${this.id}`, ({ payload }) => this.onmessage(payload));
  }

  close() {
    this.#off();
  }

  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

const LOG_INFO = 3;

// Where log() was called from. JSC writes frames as "fn@url:line:col", V8 as
// "at fn (url:line:col)"; frame 0 is this function, frame 1 log() itself.
function callerLocation() {
  const frames = (new Error().stack || '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => /:\d+:\d+\)?$/.test(l));
  const frame = frames[2] || '';
  const m = frame.match(/([^\s(@]+):(\d+):(\d+)\)?$/);
  return { location: frame.replace(/^at\s+/, ''), file: m ? m[1] : '', line: m ? Number(m[2]) : 0 };
}

// One info record in the native log.
export function log(message) {
  const { location, file, line } = callerLocation();
  return invoke('plugin:log|log', { level: LOG_INFO, message, location, file, line });
}

// A native question with yes and no; resolves with the answer.
export function ask(message, options = {}) {
  return invoke('plugin:dialog|ask', { message, title: options.title, kind: options.kind });
}

// A native message box; resolves when it is closed.
export function message(text, options = {}) {
  return invoke('plugin:dialog|message', { message: text, title: options.title, kind: options.kind });
}

export function getVersion() {
  return invoke('plugin:app|version');
}

export function relaunch() {
  return invoke('plugin:process|restart');
}

// null when there is no newer version; otherwise the update with downloadAndInstall(onEvent).
export async function checkUpdate() {
  const found = await invoke('plugin:updater|check', {});
  if (found === null || found === undefined) return null;
  return {
    ...found,
    async downloadAndInstall(onEvent) {
      const channel = new Channel();
      if (onEvent) channel.onmessage = onEvent;
      try {
        return await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: found.rid });
      } finally {
        channel.close();
      }
    }
  };
}

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}
