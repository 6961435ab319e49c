// The mobile page: server start and status, entries from events, copying, confirmations,
// and the store that keeps listening while another page is shown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SETTINGS, freezeClock, invoice, openPage, until } from './support/harness.js';

const QR = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==';
const RESPONSES = {
  start_mobile_server: { value: null },
  stop_mobile_server: { value: null },
  get_pairing_qr: { value: QR },
  get_local_ip: { value: '192.168.1.5' },
  copy_invoice_to_clipboard: { value: 'text' },
  copy_invoices_to_clipboard: { value: 'text' }
};
const text = async (locator) => (await locator.textContent()).trim();
const link = (n) => `https://portal.zra.org.zm/invoice?id=${n}`;
const received = (n) => ({ url: link(n), invoice: invoice({ company_name: `Seller ${n}`, invoice_number: `INV-${n}`, total: `${n}00.00`, source_url: link(n) }) });

async function openMobile(options = {}) {
  const opened = await openPage('/mobile', { ...options, responses: { ...RESPONSES, ...options.responses } });
  await opened.page.getByRole('heading', { name: 'Mobile Pairing' }).waitFor();
  return opened;
}

async function running(options) {
  const opened = await openMobile(options);
  await opened.fake.waitCalls('get_local_ip');
  await opened.fake.emit('mobile:server-started');
  await opened.page.getByText('Waiting for connection...').waitFor();
  return opened;
}

const entryIds = (page) => page.locator('[data-entry-id]').evaluateAll((els) => els.map((e) => e.dataset.entryId));

test('showing the page starts the server; the status follows the events', async () => {
  const { page, fake, close } = await openMobile({
    responses: { get_pairing_qr: { hold: true }, get_local_ip: { hold: true } }
  });
  await fake.waitHeld('get_pairing_qr');
  await fake.waitHeld('get_local_ip');
  assert.equal((await fake.calls('start_mobile_server')).length, 1);
  assert.equal(await text(page.locator('.status-text')), 'Starting server...');
  assert.equal(await page.getByRole('button', { name: 'Start Server' }).isDisabled(), true);
  await fake.releaseAll('get_pairing_qr', { value: QR });
  await fake.releaseAll('get_local_ip', { value: '192.168.1.5' });
  await page.getByText('vorlane://192.168.1.5:7878').waitFor();
  assert.equal(await page.getByAltText('Pairing QR Code').getAttribute('src'), QR);
  assert.equal(await text(page.locator('.status-text')), 'Starting server...', 'only an event ends "starting"');

  const statuses = [
    ['mobile:server-started', null, 'Waiting for connection...'],
    ['mobile:client-connected', 1, '1 device connected'],
    ['mobile:client-connected', 2, '2 devices connected'],
    ['mobile:client-disconnected', 0, 'Waiting for connection...'],
    ['mobile:server-error', 'bind failed', 'Server error']
  ];
  for (const [event, payload, shown] of statuses) {
    await fake.emit(event, payload);
    await until(async () => (await text(page.locator('.status-text'))) === shown, shown);
  }
  assert.equal(await page.getByText('bind failed').count(), 0, 'the bind failure text is not shown');
  await close();
});

test('Stop Server clears the pairing data and keeps the lists; the next showing starts again', async () => {
  const { page, fake, close } = await running();
  await fake.emit('mobile:client-connected', 1);
  await fake.emit('mobile:invoice-received', received(1));
  await page.locator('[data-entry-id]').first().waitFor();
  await page.getByRole('button', { name: 'Stop Server' }).click();
  await page.getByText('Server stopped').waitFor();
  assert.equal(await page.getByAltText('Pairing QR Code').count(), 0);
  assert.equal(await page.locator('.address').count(), 0);
  assert.equal(await page.locator('[data-entry-id]').count(), 1);

  await page.locator('.nav-item', { hasText: 'Scan' }).click();
  await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  await page.locator('.nav-item', { hasText: 'Mobile' }).click();
  await fake.waitCalls('start_mobile_server', 2);
  await close();
});

test('start and stop failures', async () => {
  for (const cmd of ['start_mobile_server', 'get_pairing_qr', 'get_local_ip']) {
    const { page, fake, console, close } = await openMobile({ responses: { [cmd]: { error: 'Network info error: Failed to get local IP: none' } } });
    await page.getByText('Server error').waitFor();
    assert.ok(console.some((l) => l.text === '[mobile] Failed to start server: Network info error: Failed to get local IP: none'), cmd);
    assert.equal(await page.locator('.address').count(), 0, cmd);
    await fake.respond(cmd, RESPONSES[cmd]);
    await page.getByRole('button', { name: 'Start Server' }).click();
    await page.getByText('vorlane://192.168.1.5:7878').waitFor();
    await close();
  }

  // The first answer is the page's own stop before its first start.
  const { page, fake, console, close } = await running({
    responses: { stop_mobile_server: [{ value: null }, { error: 'WebSocket error: Failed to send shutdown: closed' }] }
  });
  await page.getByRole('button', { name: 'Stop Server' }).click();
  await page.getByText('Server stopped').waitFor();
  assert.ok(console.some((l) => l.text === '[mobile] Failed to stop server: WebSocket error: Failed to send shutdown: closed'));
  await close();
});

test('a restart while the listener still runs reaches "running" without a new server event', async () => {
  const { page, fake, close } = await openMobile({ responses: { get_local_ip: { hold: true } } });
  await fake.waitHeld('get_local_ip');
  await fake.emit('mobile:server-started');
  await page.getByText('Waiting for connection...').waitFor();
  await fake.release('get_local_ip', { error: 'Network info error: x' });
  await page.getByText('Server error').waitFor();
  await fake.respond('get_local_ip', { value: '10.1.2.3' });
  await page.getByRole('button', { name: 'Start Server' }).click();
  await page.getByText('vorlane://10.1.2.3:7878').waitFor();
  await page.getByText('Waiting for connection...').waitFor();
  await close();
});

// The server as the page meets it: one run at a time; a start while a run listens answers
// null and announces nothing; a stop ends the run. Kept outside the page, so it outlives reloads.
function nativeServer() {
  const native = { running: false, runs: 0 };
  const answer = async (cmd) => {
    if (cmd === 'stop_mobile_server') native.running = false;
    if (cmd !== 'start_mobile_server' || native.running) return { value: null };
    native.running = true;
    native.runs += 1;
    return { value: null, events: [['mobile:server-started']] };
  };
  return { native, answer };
}

test('after a reload the page shows the server that runs, and Stop and Start act on it', async () => {
  const { native, answer } = nativeServer();
  const model = { model: '__nativeServer' };
  const { page, close } = await openMobile({
    responses: { start_mobile_server: model, stop_mobile_server: model },
    beforeGoto: (p) => p.exposeFunction('__nativeServer', answer)
  });
  await page.getByText('Waiting for connection...').waitFor();
  for (const reload of [() => page.reload(), () => page.evaluate(() => location.reload())]) {
    await Promise.all([page.waitForEvent('load'), reload()]);
    await page.getByText('Waiting for connection...').waitFor();
    assert.equal(native.running, true);
    await page.getByRole('button', { name: 'Stop Server' }).click();
    await page.getByText('Server stopped').waitFor();
    assert.equal(native.running, false);
    await page.getByRole('button', { name: 'Start Server' }).click();
    await page.getByText('Waiting for connection...').waitFor();
    assert.equal(native.running, true);
  }
  assert.equal(native.runs, 5, 'one run per start that found none');
  await close();
});

test('entries: ids, order, expansion of the first invoice, pending and failure cards', async () => {
  const { page, fake, close } = await running();
  await fake.emit('mobile:invoice-processing', { url: link(1) });
  await page.getByText('Fetching invoice...').waitFor();
  assert.equal(await text(page.locator('.invoice-count')), '0 invoices');
  assert.equal(await text(page.getByRole('button', { name: /Expand All|Collapse All/ })), 'Expand All');
  await page.getByRole('button', { name: 'Copy All' }).click();
  assert.equal((await fake.calls('copy_invoices_to_clipboard')).length, 0, 'nothing to copy yet');

  await fake.emit('mobile:invoice-received', received(1));
  await page.locator('[data-entry-id="mobile-2"] .entry-body').waitFor();
  assert.equal(await page.locator('.pending-card').count(), 0);
  assert.equal(await text(page.locator('[data-entry-id="mobile-2"] .meta')), 'INV-1 · ZMW 100.00');

  await fake.emit('mobile:invoice-processing', { url: link(2) });
  await fake.emit('mobile:invoice-error', { url: link(2), error: 'URL does not resolve to a valid ZRA domain (final: <b>x</b>)' });
  await page.locator('.failure-card').waitFor();
  assert.equal(await page.locator('.pending-card').count(), 0);
  assert.equal(await text(page.locator('.failure-text')), 'URL does not resolve to a valid ZRA domain (final: <b>x</b>)');

  await fake.emit('mobile:invoice-received', received(3));
  await until(async () => (await entryIds(page)).length === 2, 'two entries');
  assert.deepEqual(await entryIds(page), ['mobile-4', 'mobile-2']);
  assert.equal(await page.locator('[data-entry-id="mobile-4"] .entry-body').count(), 0, 'later ones arrive collapsed');
  assert.equal(await text(page.locator('.invoice-count')), '2 invoices');
  await fake.emit('mobile:invoice-processing', { url: link(1) });
  await page.locator('.pending-card').waitFor();
  assert.equal((await fake.calls('increment_scan_count')).length, 2);

  await page.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await page.locator('.failure-card').count(), 0);
  await close();
});

test('what shows below the pairing card with empty lists', async () => {
  const { page, fake, close } = await running();
  await page.getByText('Open the Vorlane mobile app and scan the QR code above to connect, then scan a ZRA invoice.').waitFor();
  await page.getByText("Invoices will appear here as they're scanned").waitFor();
  await fake.emit('mobile:invoice-error', { url: link(1), error: 'boom' });
  await page.locator('.failure-card').waitFor();
  assert.equal(await page.locator('.empty, .controls').count(), 0, 'failures alone show neither');
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.locator('.empty').waitFor();
  await page.getByRole('button', { name: 'Stop Server' }).click();
  await page.getByText('Server stopped').waitFor();
  assert.equal(await page.locator('.empty').count(), 0, 'stopped shows nothing');
  await close();
});

test('expanding: header click, Enter, and Expand All / Collapse All', async () => {
  const { page, fake, close } = await running();
  await fake.emit('mobile:invoice-received', received(1));
  await fake.emit('mobile:invoice-received', received(2));
  await until(async () => (await entryIds(page)).length === 2, 'two entries');
  const bodies = () => page.locator('.entry-body').count();
  const toggle = page.getByRole('button', { name: /Expand All|Collapse All/ });
  assert.equal(await bodies(), 1);
  assert.equal(await text(toggle), 'Expand All');
  await toggle.click();
  assert.equal(await bodies(), 2);
  assert.equal(await text(toggle), 'Collapse All');
  await toggle.click();
  assert.equal(await bodies(), 0);

  await page.locator('[data-entry-id="mobile-2"] .entry-header').click({ position: { x: 200, y: 10 } });
  assert.equal(await bodies(), 1);
  await page.locator('[data-entry-id="mobile-2"] .entry-header').focus();
  await page.keyboard.press('Enter');
  assert.equal(await bodies(), 0);
  await page.locator('[data-entry-id="mobile-2"] .copy').click();
  assert.equal(await bodies(), 0, 'the copy click does not toggle');
  await close();
});

test('Remove and Clear ask first; declining changes nothing; after Clear the next invoice is expanded', async () => {
  const { page, fake, close } = await running();
  const dialogs = [];
  let accept = false;
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    accept ? d.accept() : d.dismiss();
  });
  await fake.emit('mobile:invoice-received', received(1));
  await fake.emit('mobile:invoice-received', received(2));
  await until(async () => (await entryIds(page)).length === 2, 'two entries');

  await page.locator('[data-entry-id="mobile-2"]').getByRole('button', { name: 'Remove', exact: true }).click();
  await page.getByRole('button', { name: 'Clear' }).click();
  assert.deepEqual(dialogs, ['Remove this invoice?', 'Clear all invoices? This cannot be undone.']);
  assert.deepEqual(await entryIds(page), ['mobile-2', 'mobile-1']);

  accept = true;
  await page.locator('[data-entry-id="mobile-2"]').getByRole('button', { name: 'Remove', exact: true }).click();
  assert.deepEqual(await entryIds(page), ['mobile-1']);
  assert.equal(await page.locator('[data-entry-id="mobile-1"] .entry-body').count(), 1, 'the header click did not toggle');
  await page.getByRole('button', { name: 'Clear' }).click();
  assert.deepEqual(await entryIds(page), []);

  await fake.emit('mobile:invoice-received', received(3));
  await page.locator('[data-entry-id="mobile-3"] .entry-body').waitFor();
  await close();
});

test('copy feedback lasts 2000 ms from each click; Copy All sends every invoice, newest first', async () => {
  const { page, fake, close } = await running({ clock: true });
  await fake.emit('mobile:invoice-received', received(1));
  await fake.emit('mobile:invoice-received', received(2));
  await until(async () => (await entryIds(page)).length === 2, 'two entries');
  await freezeClock(page);
  const copy = page.locator('[data-entry-id="mobile-2"] .copy');

  await copy.click();
  await until(async () => (await text(copy)) === 'Copied!', 'Copied!');
  await page.clock.runFor(1000);
  await copy.click();
  await fake.waitCalls('copy_invoice_to_clipboard', 2);
  await page.clock.runFor(999);
  assert.equal(await text(copy), 'Copied!');
  await page.clock.runFor(1);
  await until(async () => (await text(copy)) === 'Copy', 'the first timer');
  assert.equal((await fake.calls('copy_invoice_to_clipboard'))[0].data.company_name, 'Seller 2');

  await fake.respond('copy_invoice_to_clipboard', { error: 'Clipboard error: x' });
  await page.clock.runFor(5000);
  await copy.click();
  await until(async () => (await text(copy)) === 'Failed', 'Failed');
  await page.clock.runFor(2000);
  await until(async () => (await text(copy)) === 'Copy', 'Failed clears too');

  await page.locator('.controls .btn-primary').click();
  await until(async () => (await text(page.locator('.controls .btn-primary'))) === 'Copied!', 'Copy All feedback');
  const [all] = await fake.calls('copy_invoices_to_clipboard');
  assert.deepEqual(all.invoices.map((i) => i.company_name), ['Seller 2', 'Seller 1']);
  assert.deepEqual(all.format, DEFAULT_SETTINGS.formats[0]);
  await page.clock.runFor(2000);
  await until(async () => (await text(page.locator('.controls .btn-primary'))) === 'Copy All', 'Copy All again');
  await close();
});

// Where the parts of a row stand.
const places = (row) =>
  row.evaluateAll((els) => els.map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.right, r.top]; }));

test('copy feedback moves no button beside the pressed one', async () => {
  const { page, fake, close } = await running({ clock: true });
  await fake.emit('mobile:invoice-received', received(1));
  await page.locator('[data-entry-id="mobile-1"]').waitFor();
  await freezeClock(page);
  const rows = [
    ['[data-entry-id="mobile-1"] .copy', '[data-entry-id="mobile-1"] .entry-header > :is(.time, button)'],
    ['.controls .btn-primary', '.controls button']
  ];
  for (const outcome of [{ value: 'text' }, { error: 'Clipboard error: x' }]) {
    await fake.respond('copy_invoice_to_clipboard', outcome);
    await fake.respond('copy_invoices_to_clipboard', outcome);
    for (const [pressed, row] of rows) {
      const before = await places(page.locator(row));
      const label = await text(page.locator(pressed));
      await page.locator(pressed).click();
      await until(async () => (await text(page.locator(pressed))) !== label, `feedback on ${pressed}`);
      assert.deepEqual(await places(page.locator(row)), before, `${pressed}: ${await text(page.locator(pressed))}`);
      await page.clock.runFor(2000);
      await until(async () => (await text(page.locator(pressed))) === label, `${label} again`);
    }
  }
  await close();
});

test('in the smallest window nothing of the page lies beyond its width', async () => {
  const { page, fake, close } = await running({ viewport: { width: 600, height: 500 } });
  await fake.emit('mobile:invoice-received', received(1));
  await page.locator('.entry-body').waitFor();
  const overflowing = await page.evaluate(() => ['.main-content', '.pairing', '.controls', '.entry'].filter((s) => {
    const e = document.querySelector(s);
    return e.scrollWidth > e.clientWidth;
  }));
  assert.deepEqual(overflowing, []);
  await close();
});

test('without formats neither copy button does anything', async () => {
  const { page, fake, close } = await running({ responses: { load_settings: { value: { ...DEFAULT_SETTINGS, formats: [] } } } });
  await fake.emit('mobile:invoice-received', received(1));
  await page.locator('[data-entry-id="mobile-1"]').waitFor();
  await page.locator('[data-entry-id="mobile-1"] .copy').click();
  await page.locator('.controls .btn-primary').click();
  assert.equal(await text(page.locator('[data-entry-id="mobile-1"] .copy')), 'Copy');
  assert.equal(await text(page.locator('.controls .btn-primary')), 'Copy All');
  assert.equal((await fake.calls('copy_invoice_to_clipboard')).length + (await fake.calls('copy_invoices_to_clipboard')).length, 0);
  await close();
});

test('settings that did not load: both copy buttons say why and stay so, within the smallest window; nothing is copied', async () => {
  const failure = 'Settings error: Failed to parse settings: EOF while parsing a string at line 9 column 4';
  const { page, fake, close } = await running({
    clock: true,
    viewport: { width: 600, height: 500 },
    responses: { load_settings: { error: failure } }
  });
  await freezeClock(page);
  await fake.emit('mobile:invoice-received', received(1));
  const one = page.locator('[data-entry-id="mobile-1"] .copy');
  const all = page.locator('.controls .btn-primary');
  await one.click();
  await all.click();
  await page.clock.runFor(2000);
  assert.equal(await text(one), `Copy failed: ${failure}`);
  assert.equal(await text(all), `Copy failed: ${failure}`);
  assert.equal((await fake.calls('copy_invoice_to_clipboard')).length + (await fake.calls('copy_invoices_to_clipboard')).length, 0);
  const overflowing = await page.evaluate(() => ['.main-content', '.controls', '.entry'].filter((s) => {
    const e = document.querySelector(s);
    return e.scrollWidth > e.clientWidth;
  }));
  assert.deepEqual(overflowing, []);
  await close();
});

test('events that arrive while another page is shown land in the lists; subscriptions are made once', async () => {
  const { page, fake, close } = await running();
  const nav = async (label, ready) => {
    await page.locator('.nav-item', { hasText: label }).click();
    await ready.waitFor();
  };
  await nav('Settings', page.getByRole('heading', { name: 'Settings' }));
  await fake.emit('mobile:invoice-processing', { url: link(1) });
  await fake.emit('mobile:invoice-processing', { url: link(2) });
  await fake.emit('mobile:invoice-received', received(1));
  await fake.emit('mobile:client-connected', 1);
  await fake.waitCalls('increment_scan_count');
  await nav('Mobile', page.getByRole('heading', { name: 'Mobile Pairing' }));
  assert.deepEqual(await entryIds(page), ['mobile-3']);
  assert.equal(await page.locator('.pending-card').count(), 1);
  assert.equal(await text(page.locator('.status-text')), '1 device connected');
  await nav('Scan', page.getByRole('button', { name: 'Scan QR Code' }));
  await nav('Mobile', page.getByRole('heading', { name: 'Mobile Pairing' }));

  for (const event of ['server-started', 'server-error', 'client-connected', 'client-disconnected', 'invoice-processing', 'invoice-received', 'invoice-error']) {
    assert.equal(await fake.listenerCount(`mobile:${event}`), 1, event);
  }
  assert.equal((await fake.calls('start_mobile_server')).length, 1, 'a running server is not started again');
  await close();
});
