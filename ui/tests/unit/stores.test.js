// The stores over a mocked shell: stored values, failures, and the mobile store's entries.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const shell = vi.hoisted(() => ({ answers: {}, listeners: new Map(), calls: [] }));
vi.mock('$lib/shell.js', () => ({
  invoke: vi.fn(async (cmd, args) => {
    shell.calls.push([cmd, args]);
    const answer = shell.answers[cmd];
    if (answer instanceof Error) throw answer.message;
    return typeof answer === 'function' ? answer(args) : answer;
  }),
  listen: vi.fn(async (event, handler) => {
    shell.listeners.set(event, handler);
    return () => shell.listeners.delete(event);
  })
}));

// Each test gets fresh module state: the stores keep theirs for the page's life.
async function load(path) {
  vi.resetModules();
  return import(path);
}

beforeEach(() => {
  shell.answers = {};
  shell.listeners.clear();
  shell.calls = [];
});
afterEach(() => vi.restoreAllMocks());

describe('settingsStore', () => {
  test('load hands out the stored record itself; a failed save keeps it', async () => {
    const { settingsStore } = await load('$lib/stores/settings.svelte.js');
    expect(settingsStore.get).toBeNull();
    shell.answers.load_settings = { formats: [{ name: 'A', delimiter: '\t' }], active_format_name: 'A', theme: 'dark' };
    const loaded = await settingsStore.load();
    loaded.formats[0].delimiter = ',';
    expect(settingsStore.get.formats[0].delimiter).toBe(',');

    shell.answers.save_settings = new Error('Settings error: Failed to write settings: denied');
    await expect(settingsStore.save({ formats: [], active_format_name: '', theme: 'light' })).rejects.toBe(
      'Settings error: Failed to write settings: denied'
    );
    expect(settingsStore.get.theme).toBe('dark');

    shell.answers.get_default_settings = { formats: [], active_format_name: 'X', theme: 'system' };
    await settingsStore.defaults();
    expect(settingsStore.get.theme).toBe('dark');
    expect(shell.calls.filter(([cmd]) => cmd === 'save_settings')).toHaveLength(1);

    shell.answers.save_settings = null;
    await settingsStore.save({ formats: [], active_format_name: '', theme: 'light' });
    expect(settingsStore.get.theme).toBe('light');
    expect(shell.calls.at(-1)).toEqual(['save_settings', { settings: { formats: [], active_format_name: '', theme: 'light' } }]);
  });

  test('failure: the text of the last failed load, until a load or a save succeeds', async () => {
    const { settingsStore } = await load('$lib/stores/settings.svelte.js');
    const parse = 'Settings error: Failed to parse settings: EOF while parsing a value at line 1 column 0';
    const record = { formats: [], active_format_name: '', theme: 'system' };
    const steps = [
      // [operation, answers, failure afterwards]
      ['load', { load_settings: new Error(parse) }, parse],
      ['save', { save_settings: new Error('Settings error: Failed to write settings: denied') }, parse],
      ['save', { save_settings: null }, null],
      ['load', { load_settings: new Error('Settings error: Failed to read settings: EIO') }, 'Settings error: Failed to read settings: EIO'],
      ['load', { load_settings: record }, null]
    ];
    expect(settingsStore.failure).toBeNull();
    for (const [operation, answers, failure] of steps) {
      shell.answers = answers;
      await settingsStore[operation](record).catch(() => {});
      expect(settingsStore.failure).toBe(failure);
    }
  });
});

describe('statsStore', () => {
  test.each([
    ['load', 'get_today_scan_count', '[stats] Failed to load today count:'],
    ['increment', 'increment_scan_count', '[stats] Failed to increment count:']
  ])('%s stores the answer and swallows a failure', async (operation, cmd, line) => {
    const { statsStore } = await load('$lib/stores/stats.svelte.js');
    expect(statsStore.get).toBe(0);
    shell.answers[cmd] = 4;
    await statsStore[operation]();
    expect(statsStore.get).toBe(4);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.answers[cmd] = new Error('Settings error: Failed to read stats: EIO');
    await expect(statsStore[operation]()).resolves.toBeUndefined();
    expect(statsStore.get).toBe(4);
    expect(error).toHaveBeenCalledWith(line, 'Settings error: Failed to read stats: EIO');
  });
});

describe('permissionStore', () => {
  test('a request answers after the report was fetched again; a failed request checks nothing', async () => {
    const { permissionStore } = await load('$lib/stores/permission.svelte.js');
    shell.answers.request_permission = true;
    shell.answers.check_permissions = { screen_capture: 'granted', platform: 'windows' };
    await expect(permissionStore.request()).resolves.toBe(true);
    expect(permissionStore.get).toEqual({ screen_capture: 'granted', platform: 'windows' });

    shell.calls = [];
    shell.answers.request_permission = new Error('nope');
    await expect(permissionStore.request()).rejects.toBe('nope');
    expect(shell.calls.map(([cmd]) => cmd)).toEqual(['request_permission']);
  });
});

describe('themeStore', () => {
  test('sets the attribute first, then local storage; a refused write reaches the caller', async () => {
    const { themeStore } = await load('$lib/stores/theme.js');
    themeStore.setTheme('system');
    expect(document.documentElement.getAttribute('data-theme')).toBe('system');
    expect(localStorage.getItem('vorlane-theme')).toBe('system');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => themeStore.setTheme('dark')).toThrow('quota');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});

describe('mobileStore', () => {
  const deliver = (event, payload) => shell.listeners.get(event)({ event, payload });
  const invoice = (n) => ({ company_name: `Seller ${n}` });

  async function subscribed() {
    const { mobileStore } = await load('$lib/mobile/mobile-store.svelte.js');
    shell.answers.increment_scan_count = 1;
    await mobileStore.subscribeEvents();
    return mobileStore;
  }

  test('one sequence numbers pending and invoice entries; newest first', async () => {
    const store = await subscribed();
    deliver('mobile:invoice-processing', { url: 'u1' });
    expect(store.pendingLinks.map((e) => e.id)).toEqual(['pending-1']);
    deliver('mobile:invoice-received', { url: 'u1', invoice: invoice(1) });
    deliver('mobile:invoice-processing', { url: 'u2' });
    deliver('mobile:invoice-processing', { url: 'u2' });
    expect(store.pendingLinks.map((e) => e.id)).toEqual(['pending-4', 'pending-3']);
    deliver('mobile:invoice-error', { url: 'u2', error: 'boom' });
    expect(store.pendingLinks).toEqual([]);
    expect(store.failedLinks.map((f) => [f.url, f.error])).toEqual([['u2', 'boom']]);
    deliver('mobile:invoice-received', { url: 'u3', invoice: invoice(3) });
    expect(store.invoiceEntries.map((e) => [e.id, e.expanded])).toEqual([['mobile-5', false], ['mobile-2', true]]);
    expect(shell.calls.filter(([cmd]) => cmd === 'increment_scan_count')).toHaveLength(2);

    store.clearAll();
    deliver('mobile:invoice-received', { url: 'u4', invoice: invoice(4) });
    expect(store.invoiceEntries.map((e) => [e.id, e.expanded])).toEqual([['mobile-6', true]]);
  });

  test('subscribes once however often it is asked', async () => {
    const store = await subscribed();
    const { listen } = await import('$lib/shell.js');
    const before = listen.mock.calls.length;
    await store.subscribeEvents();
    expect(listen.mock.calls.length).toBe(before);
    expect([...shell.listeners.keys()].sort()).toEqual([
      'mobile:client-connected', 'mobile:client-disconnected', 'mobile:invoice-error', 'mobile:invoice-processing',
      'mobile:invoice-received', 'mobile:server-error', 'mobile:server-started'
    ]);
  });

  test('entry actions', async () => {
    const store = await subscribed();
    for (const n of [1, 2, 3]) deliver('mobile:invoice-received', { url: `u${n}`, invoice: invoice(n) });
    for (const n of [1, 2, 3]) deliver('mobile:invoice-error', { url: `f${n}`, error: 'e' });
    store.toggleEntry('mobile-2');
    expect(store.invoiceEntries.map((e) => e.expanded)).toEqual([false, true, true]);
    store.expandAll();
    expect(store.invoiceEntries.every((e) => e.expanded)).toBe(true);
    store.collapseAll();
    expect(store.invoiceEntries.some((e) => e.expanded)).toBe(false);
    store.removeInvoice('mobile-2');
    expect(store.invoiceEntries.map((e) => e.id)).toEqual(['mobile-3', 'mobile-1']);
    store.dismissFailure(1);
    expect(store.failedLinks.map((f) => f.url)).toEqual(['f3', 'f1']);
  });
});
