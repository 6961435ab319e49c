// Opens the built pages in headless Debian chromium with the fake bridge; one browser per test file.
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startStaticServer } from './static-server.js';

const BUILD_DIR = fileURLToPath(new URL('../../../build', import.meta.url));
const FAKE_BRIDGE = fileURLToPath(new URL('./fake-bridge.js', import.meta.url));

export const DEFAULT_SETTINGS = {
  formats: [
    {
      name: 'Excel (Tab-delimited)',
      fields: ['company_name', 'tpin', 'customer_name', 'customer_tpin', 'invoice_number', 'invoice_date',
        'invoice_type', 'payment_type', 'line_items', 'subtotal', 'vat', 'total']
        .map((field_key) => ({ field_key, enabled: true })),
      delimiter: '\t',
      include_headers: true,
      line_item_mode: 'inline'
    }
  ],
  active_format_name: 'Excel (Tab-delimited)',
  theme: 'system'
};

export function invoice(fields = {}) {
  const texts = ['company_name', 'tpin', 'phone', 'email', 'customer_tpin', 'customer_name', 'invoice_number',
    'invoice_date', 'invoice_type', 'payment_type', 'sdc_id'];
  const tail = ['subtotal', 'vat', 'total', 'internal_data', 'receipt_signature', 'source_url'];
  return {
    ...Object.fromEntries(texts.map((k) => [k, ''])),
    line_items: [],
    tax_breakdowns: [],
    ...Object.fromEntries(tail.map((k) => [k, ''])),
    ...fields
  };
}

const env = {};

before(async () => {
  env.server = await startStaticServer(BUILD_DIR);
  env.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'], timeout: 0 });
});

after(async () => {
  await env.browser?.close();
  await env.server?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long one wait may last: it only stops a hung test, far above what a step takes on a
// busy machine. CTest's TIMEOUT bounds the whole file.
const PATIENCE_MS = 180000;

// Waits (in Node, so a paused page clock cannot stall it) until `check` answers true.
export async function until(check, what) {
  const deadline = Date.now() + PATIENCE_MS;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(25);
  }
  throw new Error(`gave up waiting for ${what}`);
}

// Opens `path` in a fresh browser context (own local storage) with the fake bridge.
// options: responses (command -> answer spec), storage (local storage seeded once),
// clock (install the page clock), colorScheme, deviceScaleFactor, viewport, beforeGoto(page),
// held (the page waits for its first session, as in a window the shell built ahead).
export async function openPage(path, options = {}) {
  const context = await env.browser.newContext({
    colorScheme: options.colorScheme ?? 'light',
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    ...(options.viewport ? { viewport: options.viewport } : {})
  });
  // Playwright's own 30 s limit on each wait and action would make a busy machine fail.
  context.setDefaultTimeout(PATIENCE_MS);
  const page = await context.newPage();
  const console = [];
  const errors = [];
  page.on('console', (m) => console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(
    ({ responses, storage, held }) => {
      window.__FAKE_RESPONSES__ = responses;
      window.__FAKE_HELD__ = held;
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      }
    },
    { responses: { load_settings: { value: DEFAULT_SETTINGS }, ...options.responses }, storage: options.storage ?? {}, held: !!options.held }
  );
  await page.addInitScript({ path: FAKE_BRIDGE });
  if (options.clock) await page.clock.install();
  await options.beforeGoto?.(page);
  await page.goto(env.server.origin + path, { waitUntil: options.waitUntil ?? 'load' });
  const fake = bridgeControls(page);
  return { page, fake, console, errors, close: () => context.close() };
}

function bridgeControls(page) {
  const call = (name, ...args) => page.evaluate(([n, a]) => window.__fake[n](...a), [name, args]);
  return {
    calls: (cmd) => call('callsOf', cmd),
    respond: (cmd, spec) => call('respond', cmd, spec),
    release: (cmd, outcome) => call('release', cmd, outcome),
    releaseAll: (cmd, outcome) => call('releaseAll', cmd, outcome),
    emit: (event, payload) => call('emit', event, payload ?? null),
    setSession: (live) => call('setSession', live),
    listenerCount: (event) => call('listenerCount', event),
    heldCount: (cmd) => call('heldCount', cmd),
    waitHeld: (cmd, n = 1) => until(async () => (await call('heldCount', cmd)) >= n, `a held ${cmd}`),
    waitCalls: (cmd, n = 1) => until(async () => (await call('callsOf', cmd)).length >= n, `${n} ${cmd} call(s)`)
  };
}

// Stops the page clock where it stands: from here on only runFor moves timers.
// pauseAt rejects a time the running clock has passed, so the wall time is first held at `now`
// (timers keep running on their own ticks): pausing at that same time then jumps by exactly 0.
// setSystemTime lets the paused wall time move with runFor again.
export async function freezeClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.setFixedTime(now);
  await page.clock.pauseAt(now);
  await page.clock.setSystemTime(now);
}
