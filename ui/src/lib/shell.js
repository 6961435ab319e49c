// Temporary stand-in for the page-side shell interface; the configuration area owns the real one.
function bridge() {
  return window.__VORLANE__;
}

export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

export async function listen(event, handler) {
  const off = bridge().on(event, handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 0 });
  } catch (error) {
    off();
    throw error;
  }
  return () => {
    off();
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

export function emit(event, payload) {
  return invoke('plugin:event|emit', { event, payload });
}

export class Channel {
  onmessage = () => {};
}

export function log(message) {
  return invoke('plugin:log|log', { level: 3, message });
}

export function ask(message, options = {}) {
  return invoke('plugin:dialog|ask', { message, ...options });
}

export function message(text, options = {}) {
  return invoke('plugin:dialog|message', { message: text, ...options });
}

export function getVersion() {
  return invoke('plugin:app|version');
}

export function relaunch() {
  return invoke('plugin:process|restart');
}

export async function checkUpdate() {
  const found = await invoke('plugin:updater|check', {});
  if (found === null) return null;
  return {
    ...found,
    downloadAndInstall(onEvent) {
      const channel = new Channel();
      if (onEvent) channel.onmessage = onEvent;
      return invoke('plugin:updater|download_and_install', { onEvent: channel, rid: found.rid });
    }
  };
}

export function openUrl(url) {
  return invoke('plugin:opener|open_url', { url });
}
