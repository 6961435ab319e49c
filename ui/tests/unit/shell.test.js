// The page-side shell API over a fake bridge that records calls and delivers events.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Channel, checkUpdate, emit, invoke, listen, log } from '../../src/lib/shell.js';

function fakeBridge(answers = {}) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const answer = answers[cmd];
      if (answer instanceof Error) return Promise.reject(answer.message);
      return Promise.resolve(typeof answer === 'function' ? answer(args) : (answer ?? null));
    },
    on(event, handler) {
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
      return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    },
    deliver(event, payloadText) {
      for (const h of handlers.get(event) ?? []) h({ event, payload: JSON.parse(payloadText) });
    },
    count(event) {
      return (handlers.get(event) ?? []).length;
    }
  };
}

let bridge;
beforeEach(() => {
  bridge = fakeBridge({ 'plugin:event|listen': 7, 'plugin:updater|check': null });
  window.__VORLANE__ = bridge;
});
afterEach(() => delete window.__VORLANE__);

describe('invoke', () => {
  it('passes the name and arguments and rejects with the plain text', async () => {
    window.__VORLANE__ = fakeBridge({ load_settings: { theme: 'dark' }, boom: new Error('Settings error: x') });
    await expect(invoke('load_settings')).resolves.toEqual({ theme: 'dark' });
    await expect(invoke('boom', { a: 1 })).rejects.toBe('Settings error: x');
    expect(window.__VORLANE__.calls).toEqual([
      { cmd: 'load_settings', args: {} },
      { cmd: 'boom', args: { a: 1 } }
    ]);
  });
});

describe('listen', () => {
  it('registers locally and natively, and the returned function undoes both', async () => {
    const seen = [];
    const unlisten = await listen('region-selected', (e) => seen.push(e));
    const call = bridge.calls[0];
    expect(call.cmd).toBe('plugin:event|listen');
    expect(call.args).toMatchObject({ event: 'region-selected', target: { kind: 'Any' } });
    expect(typeof call.args.handler).toBe('number');

    bridge.deliver('region-selected', '{"x":1,"y":2,"width":30,"height":40}');
    bridge.deliver('other', '1');
    expect(seen).toEqual([{ event: 'region-selected', payload: { x: 1, y: 2, width: 30, height: 40 } }]);

    await unlisten();
    expect(bridge.count('region-selected')).toBe(0);
    expect(bridge.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'region-selected', eventId: 7 } });
  });

  it('leaves no handler behind when the native side refuses', async () => {
    window.__VORLANE__ = bridge = fakeBridge({ 'plugin:event|listen': new Error('Command plugin:event|listen not allowed by ACL') });
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(bridge.count('x')).toBe(0);
  });
});

describe('emit', () => {
  it('sends the payload only when there is one', async () => {
    await emit('region-cancelled');
    await emit('region-selected', { x: 0, y: 0, width: 10, height: 10 });
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { event: 'region-cancelled' },
      { event: 'region-selected', payload: { x: 0, y: 0, width: 10, height: 10 } }
    ]);
  });
});

describe('checkUpdate', () => {
  it('answers null when there is no update', async () => {
    await expect(checkUpdate()).resolves.toBeNull();
    expect(bridge.calls).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  });

  it('streams progress through a channel to onEvent and closes it afterwards', async () => {
    let channelId;
    window.__VORLANE__ = bridge = fakeBridge({
      'plugin:updater|check': { rid: 4, version: '0.3.0', currentVersion: '0.2.1', date: null, body: 'notes' },
      'plugin:updater|download_and_install': (args) => {
        channelId = JSON.parse(JSON.stringify(args.onEvent)).replace('__CHANNEL__:', '');
        bridge.deliver(`__channel__:${channelId}`, '{"event":"Started","data":{"contentLength":null}}');
        bridge.deliver(`__channel__:${channelId}`, '{"event":"Finished"}');
        return null;
      }
    });
    const update = await checkUpdate();
    expect(update).toMatchObject({ rid: 4, version: '0.3.0', currentVersion: '0.2.1', body: 'notes' });
    const events = [];
    await update.downloadAndInstall((m) => events.push(m.event));
    expect(events).toEqual(['Started', 'Finished']);
    expect(bridge.calls[1].args).toEqual({ onEvent: `__CHANNEL__:${channelId}`, rid: 4 });
    expect(bridge.count(`__channel__:${channelId}`)).toBe(0);
  });

  it('gives every channel its own id', () => {
    expect(new Channel().id).not.toBe(new Channel().id);
  });
});

describe('log', () => {
  it('writes at info level with the calling code as location', async () => {
    await log('Checking for updates...');
    const { cmd, args } = bridge.calls[0];
    expect(cmd).toBe('plugin:log|log');
    expect(args).toMatchObject({ level: 3, message: 'Checking for updates...' });
    expect(args.file).toMatch(/shell\.test\.js$/);
    expect(args.line).toBeGreaterThan(0);
  });
});
