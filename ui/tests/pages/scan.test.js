// The scan page: views, the scan pipeline, errors, shortcuts, copy feedback and subscriptions.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SETTINGS, freezeClock, invoice, openPage, until } from './support/harness.js';
import { LINK, REGION, scanOnce, scanResponses } from './support/scan.js';

const INVOICE = invoice({ company_name: 'Acme Ltd', invoice_number: 'INV-1', total: '1,160.00', source_url: LINK });
const text = async (locator) => (await locator.textContent()).trim();

test('idle view texts and the shortcut hint per platform', async () => {
  for (const [platform, hint] of [['Linux x86_64', 'Ctrl+S'], ['MacIntel', '⌘+S']]) {
    const { page, close } = await openPage('/', {
      beforeGoto: (p) =>
        p.addInitScript((value) => Object.defineProperty(Navigator.prototype, 'platform', { get: () => value }), platform)
    });
    await page.getByRole('heading', { name: 'Scan a ZRA Smart Invoice' }).waitFor();
    await page.getByText('Point your screen at a QR code from a ZRA Smart Invoice, then click below to capture it.').waitFor();
    assert.equal(await text(page.locator('.hint')), `or press ${hint}`);
    assert.equal(await text(page.locator('kbd')), hint);
    await close();
  }
});

test('a scan passes each answer on unchanged, shows each step and ends with the invoice', async () => {
  const { page, fake, console, close } = await openPage('/', {
    responses: {
      start_region_select: { value: null },
      capture_region: { hold: true },
      decode_qr: { hold: true },
      fetch_and_parse_invoice: { hold: true }
    }
  });
  await page.getByRole('button', { name: 'Scan QR Code' }).click();
  await page.getByText('Select the QR code region on your screen...').waitFor();
  await fake.emit('region-selected', REGION);

  const steps = [
    ['capture_region', 'Capturing screen...', [137, 80, 78, 71]],
    ['decode_qr', 'Decoding QR code...', LINK],
    ['fetch_and_parse_invoice', 'Fetching invoice data...', INVOICE]
  ];
  for (const [cmd, waiting, value] of steps) {
    await fake.waitHeld(cmd);
    await page.getByText(waiting).waitFor();
    await fake.release(cmd, { value });
  }
  await page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  assert.equal(await text(page.locator('.card .company')), 'Acme Ltd');
  assert.deepEqual(await fake.calls('capture_region'), [REGION]);
  assert.deepEqual(await fake.calls('decode_qr'), [{ imageData: [137, 80, 78, 71] }]);
  assert.deepEqual(await fake.calls('fetch_and_parse_invoice'), [{ url: LINK }]);
  await fake.waitCalls('increment_scan_count');

  const lines = console.filter((l) => l.text.startsWith('[main]')).map((l) => l.text);
  assert.deepEqual(lines, [
    '[main] handleRegionSelected: {x: 13, y: 8, width: 25, height: 38}',
    '[main] invoking capture_region...',
    '[main] capture_region returned 4 bytes',
    '[main] invoking decode_qr...',
    `[main] decode_qr returned: ${LINK}`,
    '[main] invoking fetch_and_parse_invoice...',
    '[main] invoice parsed: Acme Ltd'
  ]);
  await close();
});

test('failures end in the error view with the text unchanged and the right icon', async () => {
  const cases = [
    ['start_region_select', 'Screen capture failed: No monitor found', 'alert'],
    ['capture_region', 'Screen capture failed: Selected region has zero size after clamping', 'alert'],
    ['decode_qr', 'No QR code found in the selected region', 'alert'],
    ['decode_qr', 'QR code does not contain a valid ZRA invoice URL: hello', 'globe'],
    ['fetch_and_parse_invoice', 'Network error: The request to ZRA timed out. ZRA\'s servers may be slow or overloaded. Please try again in a few minutes.', 'globe'],
    ['fetch_and_parse_invoice', 'Network error: Failed to read response body: connection reset', 'alert'],
    ['fetch_and_parse_invoice', 'Network error: Failed to read response body: no internet', 'globe'],
    ['fetch_and_parse_invoice', 'Failed to parse invoice HTML: <b>bold</b>', 'alert']
  ];
  for (const [cmd, failure, icon] of cases) {
    const { page, fake, console, close } = await openPage('/', {
      responses: { ...scanResponses(INVOICE), [cmd]: { error: failure } }
    });
    if (cmd === 'start_region_select') await page.getByRole('button', { name: 'Scan QR Code' }).click();
    else await scanOnce(page, fake);
    await page.locator('.error-text').waitFor();
    assert.equal(await page.locator('.error-text').textContent(), failure, 'shown as text');
    assert.equal(await page.locator('.error-icon').getAttribute('data-icon'), icon, failure);
    assert.equal((await fake.calls('increment_scan_count')).length, 0);
    if (cmd !== 'start_region_select') {
      assert.ok(console.some((l) => l.type === 'error' && l.text === `[main] scan pipeline error: ${failure}`));
    }
    // "Try Again" goes straight to a new selection.
    await fake.respond('start_region_select', { value: null });
    await page.getByRole('button', { name: 'Try Again' }).click();
    await page.getByText('Select the QR code region on your screen...').waitFor();
    assert.equal((await fake.calls('start_region_select')).length, 2);
    await close();
  }
});

test('the permission pre-check stops the scan and offers the system settings', async () => {
  const { page, fake, close } = await openPage('/', {
    responses: {
      check_permissions: { value: { screen_capture: 'denied', platform: 'macos' } },
      open_permission_settings: { value: null }
    }
  });
  await fake.waitCalls('check_permissions');
  await page.getByRole('alert').waitFor();
  await page.getByRole('button', { name: 'Scan QR Code' }).click();
  await page.getByText('Screen recording permission is required to capture QR codes. Please grant access in System Settings.').waitFor();
  await page.getByRole('button', { name: 'Open System Settings' }).click();
  await fake.waitCalls('open_permission_settings');
  assert.equal(await page.getByRole('button', { name: 'Open System Settings' }).count(), 1, 'view unchanged');
  assert.equal((await fake.calls('start_region_select')).length, 0);
  await close();
});

async function press(page, combo) {
  await page.keyboard.press(combo);
  return page.evaluate(() => window.__lastPrevented);
}

test('Ctrl+S and Meta+S start a scan only while idle, done or in error; the default action is always suppressed', async () => {
  const { page, fake, close } = await openPage('/', {
    responses: { ...scanResponses(INVOICE), capture_region: { hold: true } }
  });
  await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  await page.evaluate(() => window.addEventListener('keydown', (e) => (window.__lastPrevented = e.defaultPrevented)));
  const starts = () => fake.calls('start_region_select').then((c) => c.length);

  assert.equal(await press(page, 'Control+Shift+S'), false);
  assert.equal(await starts(), 0, 'Ctrl+Shift+S does nothing');

  assert.equal(await press(page, 'Control+s'), true);
  await fake.waitCalls('start_region_select', 1);
  await page.getByText('Select the QR code region on your screen...').waitFor();
  assert.equal(await press(page, 'Control+s'), true);
  assert.equal(await starts(), 1, 'ignored while selecting');

  await fake.emit('region-selected', REGION);
  await page.getByText('Capturing screen...').waitFor();
  assert.equal(await press(page, 'Meta+s'), true);
  assert.equal(await starts(), 1, 'ignored while capturing');

  await fake.release('capture_region', { error: 'Screen capture failed: No monitor found' });
  await page.getByRole('button', { name: 'Try Again' }).waitFor();
  assert.equal(await press(page, 'Meta+s'), true);
  await fake.waitCalls('start_region_select', 2);

  await fake.emit('region-cancelled');
  await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  assert.equal(await press(page, 'Control+s'), true);
  await fake.waitCalls('start_region_select', 3);
  await close();
});

test('Escape in the overlay after "Scan Another" returns to the start view without the old invoice', async () => {
  const { page, fake, close } = await openPage('/', { responses: scanResponses(INVOICE) });
  await scanOnce(page, fake);
  await page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  await page.getByRole('button', { name: 'Scan Another' }).click();
  await page.getByText('Select the QR code region on your screen...').waitFor();
  await fake.emit('region-cancelled');
  await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  assert.equal(await page.locator('.card').count(), 0);
  await close();
});

test('after a cancelled selection the scan button has the keyboard focus', async () => {
  for (const start of ['click', 'Control+s']) {
    const { page, fake, close } = await openPage('/', { responses: scanResponses(INVOICE) });
    const scanButton = page.getByRole('button', { name: 'Scan QR Code' });
    if (start === 'click') await scanButton.click();
    else await scanButton.waitFor().then(() => page.keyboard.press(start));
    await page.getByText('Select the QR code region on your screen...').waitFor();
    await fake.emit('region-cancelled');
    await until(() => scanButton.evaluate((button) => button === document.activeElement), `focus (${start})`);
    await page.keyboard.press('Enter');
    await fake.waitCalls('start_region_select', 2);
    await close();
  }
});

// Where the buttons of a row stand, by their text.
const places = (buttons) =>
  buttons.evaluateAll((els) => els.map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.right, r.top]; }));

test('the copy feedback does not move the buttons beside it', async () => {
  const { page, fake, close } = await openPage('/', { clock: true, responses: scanResponses(INVOICE) });
  await scanOnce(page, fake);
  const buttons = page.locator('.actions button');
  await buttons.first().waitFor();
  await freezeClock(page);
  const before = await places(buttons);
  await buttons.first().click();
  await until(async () => (await text(buttons.first())) === 'Copied!', 'Copied!');
  assert.deepEqual(await places(buttons), before);
  await close();
});

test('copy feedback: each success clears 2000 ms after itself; a failure stays', async () => {
  const { page, fake, close } = await openPage('/', { clock: true, responses: scanResponses(INVOICE) });
  await scanOnce(page, fake);
  const copy = page.locator('.actions .btn-primary');
  await copy.waitFor();
  await freezeClock(page);
  assert.equal(await text(copy), 'Copy to Clipboard');

  await copy.click();
  await until(async () => (await text(copy)) === 'Copied!', 'Copied!');
  await page.clock.runFor(1000);
  await copy.click();
  await fake.waitCalls('copy_invoice_to_clipboard', 2);
  await page.clock.runFor(999);
  assert.equal(await text(copy), 'Copied!');
  await page.clock.runFor(1);
  await until(async () => (await text(copy)) === 'Copy to Clipboard', 'the first timer');

  const [call] = await fake.calls('copy_invoice_to_clipboard');
  assert.deepEqual(call, { data: INVOICE, format: DEFAULT_SETTINGS.formats[0] });

  await fake.respond('copy_invoice_to_clipboard', { error: 'Clipboard error: no display' });
  await page.clock.runFor(5000);
  await copy.click();
  await until(async () => (await text(copy)) === 'Copy failed: Clipboard error: no display', 'the failure');
  await page.clock.runFor(10000);
  assert.equal(await text(copy), 'Copy failed: Clipboard error: no display');
  await page.getByRole('button', { name: 'Scan Another' }).click();
  await fake.emit('region-selected', REGION);
  await page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  assert.equal(await text(copy), 'Copy to Clipboard', 'a new scan clears it');
  await close();
});

test('the active format: the named one, else the first, else no copy at all', async () => {
  const second = { ...DEFAULT_SETTINGS.formats[0], name: 'CSV', delimiter: ',' };
  const cases = [
    [{ ...DEFAULT_SETTINGS, formats: [DEFAULT_SETTINGS.formats[0], second], active_format_name: 'CSV' }, 'CSV'],
    [{ ...DEFAULT_SETTINGS, formats: [second, DEFAULT_SETTINGS.formats[0]], active_format_name: 'Gone' }, 'CSV'],
    [{ ...DEFAULT_SETTINGS, formats: [] }, null]
  ];
  for (const [settings, used] of cases) {
    const { page, fake, close } = await openPage('/', {
      responses: { ...scanResponses(INVOICE), load_settings: { value: settings } }
    });
    await scanOnce(page, fake);
    const copy = page.locator('.actions .btn-primary');
    await copy.click();
    if (used) {
      await fake.waitCalls('copy_invoice_to_clipboard');
      assert.equal((await fake.calls('copy_invoice_to_clipboard'))[0].format.name, used);
    } else {
      assert.equal((await fake.calls('copy_invoice_to_clipboard')).length, 0);
      assert.equal(await text(copy), 'Copy to Clipboard');
    }
    await close();
  }
});

test('settings that did not load: the copy button says why; the scan itself works', async () => {
  const failure = 'Settings error: Failed to read settings: Permission denied';
  const { page, fake, close } = await openPage('/', { responses: { ...scanResponses(INVOICE), load_settings: { error: failure } } });
  await scanOnce(page, fake);
  const copy = page.locator('.actions .btn-primary');
  await copy.click();
  await until(async () => (await text(copy)) === `Copy failed: ${failure}`, 'the failure');
  assert.equal((await fake.calls('copy_invoice_to_clipboard')).length, 0);
  await close();
});

test('subscriptions: one pair while shown, none elsewhere, however often the page is left', async () => {
  const { page, fake, close } = await openPage('/', { responses: scanResponses(INVOICE) });
  const nav = (label) => page.locator('.nav-item', { hasText: label }).click();
  for (let round = 0; round < 3; round += 1) {
    await nav('Settings');
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await until(async () => (await fake.listenerCount('region-selected')) === 0, 'unsubscribed');
    assert.equal(await fake.listenerCount('region-cancelled'), 0);
    await nav('Scan');
    await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  }
  await until(async () => (await fake.listenerCount('region-selected')) === 1, 'subscribed once');
  assert.equal(await fake.listenerCount('region-cancelled'), 1);
  const listens = (await fake.calls('plugin:event|listen')).filter((a) => a.event.startsWith('region-'));
  const unlistens = (await fake.calls('plugin:event|unlisten')).filter((a) => a.event.startsWith('region-'));
  assert.equal(listens.length - unlistens.length, 2);

  await scanOnce(page, fake);
  await page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  await fake.waitCalls('increment_scan_count');
  for (const cmd of ['capture_region', 'decode_qr', 'fetch_and_parse_invoice', 'increment_scan_count']) {
    assert.equal((await fake.calls(cmd)).length, 1, cmd);
  }
  await close();
});

test('a scan started before the settings have loaded is not lost', async () => {
  const { page, fake, close } = await openPage('/', {
    responses: { ...scanResponses(INVOICE), load_settings: { hold: true } }
  });
  await scanOnce(page, fake);
  await page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  await close();
});

test('outside texts are shown as text, never as markup', async () => {
  const markup = '<img src=x onerror="window.__pwned=1"><b>Acme</b>';
  const hostile = invoice({ company_name: markup, phone: markup, line_items: [{ description: markup, unit_price: '', tax_category: '', rrp: '', quantity: '', uom: '', discount: '', amount: '' }] });
  const { page, fake, close } = await openPage('/', { responses: scanResponses(hostile) });
  await scanOnce(page, fake);
  await page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  assert.equal(await page.locator('.card .company').textContent(), markup);
  assert.equal(await page.locator('.card img, .card b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await close();
});
