// The selector overlay: the dragged region in physical pixels, small regions, Escape, the veil.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { freezeClock, openPage, until } from './support/harness.js';

async function drag(page, from, to) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 3 });
  await page.mouse.up();
}

const emitted = async (fake, event) =>
  (await fake.calls('plugin:event|emit')).filter((e) => e.event === event).map((e) => e.payload);

test('the page tells the native side it can take input once, when its veil is in place', async () => {
  const { page, fake, close } = await openPage('/selector', {
    // Notes whether the veil with its handlers was in the document when the page said so.
    beforeGoto: (p) =>
      p.addInitScript(() => {
        const invoke = window.__VORLANE__.invoke;
        window.__VORLANE__.invoke = (cmd, payload) => {
          if (cmd === '__mounted__') window.__veilAtMount = !!document.querySelector('.veil .hint');
          return invoke(cmd, payload);
        };
      })
  });
  await fake.waitCalls('__mounted__');
  assert.equal(await page.evaluate(() => window.__veilAtMount), true);
  await drag(page, [10, 10], [100, 100]);
  await until(async () => (await emitted(fake, 'region-selected')).length === 1, 'the region');
  assert.equal((await fake.calls('__mounted__')).length, 1);
  await close();
});

test('a drag is reported in physical pixels, half rounding up; small regions are ignored', async () => {
  const cases = [
    { dpr: 1, from: [100, 100], to: [109, 140], region: null },
    { dpr: 1, from: [100, 100], to: [110, 110], region: { x: 100, y: 100, width: 10, height: 10 } },
    { dpr: 1.5, from: [20, 20], to: [26, 26], region: null },
    { dpr: 1.5, from: [20, 20], to: [27, 27], region: { x: 30, y: 30, width: 11, height: 11 } },
    { dpr: 1.25, from: [10, 6], to: [30, 36], region: { x: 13, y: 8, width: 25, height: 38 } },
    { dpr: 1.25, from: [30, 36], to: [10, 6], region: { x: 13, y: 8, width: 25, height: 38 } },
    { dpr: 1, from: [50, 50], to: [50, 50], region: null }
  ];
  for (const c of cases) {
    const { page, fake, console, close } = await openPage('/selector', { deviceScaleFactor: c.dpr });
    await page.locator('.veil').waitFor();
    await drag(page, c.from, c.to);
    const label = JSON.stringify(c);
    if (c.region) {
      await until(async () => (await emitted(fake, 'region-selected')).length === 1, label);
      const [payload] = await emitted(fake, 'region-selected');
      assert.deepEqual(payload, c.region, label);
      assert.deepEqual(Object.keys(payload), ['x', 'y', 'width', 'height']);
      await until(() => console.some((l) => l.text === '[selector] event emitted'), 'the emitted line');
      const r = c.region;
      assert.ok(
        console.some((l) => l.text === `[selector] mouseup region: {x: ${r.x}, y: ${r.y}, width: ${r.width}, height: ${r.height}} dpr: ${c.dpr}`),
        label
      );
    } else {
      await until(() => console.some((l) => l.text === '[selector] region too small, ignoring'), label);
      assert.deepEqual(await emitted(fake, 'region-selected'), [], label);
    }
    await close();
  }
});

test('the selection rectangle follows the drag and goes away on release; a bare release does nothing', async () => {
  const { page, fake, console, close } = await openPage('/selector');
  await page.locator('.veil').waitFor();
  await page.mouse.move(200, 150);
  await page.mouse.up();
  assert.equal(console.filter((l) => l.text.startsWith('[selector]')).length, 0);

  await page.mouse.down();
  await page.mouse.move(120, 190);
  const box = await page.locator('.selection').boundingBox();
  assert.deepEqual(box, { x: 120, y: 150, width: 80, height: 40 });
  await page.mouse.up();
  assert.equal(await page.locator('.selection').count(), 0);
  await until(async () => (await emitted(fake, 'region-selected')).length === 1, 'the region');
  await close();
});

test('Escape cancels, even mid-drag, invoking the command before emitting', async () => {
  const { page, fake, console, close } = await openPage('/selector', { responses: { cancel_region_select: { hold: true } } });
  await page.locator('.veil').waitFor();
  await page.mouse.move(10, 10);
  await page.mouse.down();
  await page.mouse.move(60, 60);
  await page.keyboard.press('Escape');
  await until(async () => (await emitted(fake, 'region-cancelled')).length === 1, 'region-cancelled');
  const order = (await page.evaluate(() => window.__fake.calls.map((c) => c.cmd))).filter(
    (cmd) => cmd === 'cancel_region_select' || cmd === 'plugin:event|emit'
  );
  assert.deepEqual(order, ['cancel_region_select', 'plugin:event|emit'], 'the emit does not wait for the answer');
  assert.deepEqual(await emitted(fake, 'region-cancelled'), [null]);
  assert.ok(console.some((l) => l.text === '[selector] escape pressed, cancelling'));
  assert.equal(await page.locator('.selection').count(), 1, 'Escape leaves the drag as it is');
  await page.keyboard.press('a');
  assert.equal((await fake.calls('cancel_region_select')).length, 1);
  await close();
});

test('a failed emission writes no "event emitted" line', async () => {
  const { page, console, close } = await openPage('/selector', {
    responses: { 'plugin:event|emit': { error: 'Command plugin:event|emit not allowed by ACL' } }
  });
  await page.locator('.veil').waitFor();
  await drag(page, [10, 10], [100, 100]);
  await until(() => console.some((l) => l.text === '[selector] emitting region-selected'), 'the emitting line');
  await page.locator('.veil').waitFor();
  assert.ok(!console.some((l) => l.text === '[selector] event emitted'));
  await close();
});

test('the veil: transparent page, hint text, no context menu', async () => {
  const { page, close } = await openPage('/selector');
  await page.locator('.veil').waitFor();
  const look = await page.evaluate(() => ({
    html: getComputedStyle(document.documentElement).backgroundColor,
    body: getComputedStyle(document.body).backgroundColor,
    veil: getComputedStyle(document.querySelector('.veil')).backgroundColor
  }));
  assert.deepEqual(look, { html: 'rgba(0, 0, 0, 0)', body: 'rgba(0, 0, 0, 0)', veil: 'rgba(0, 0, 0, 0.3)' });
  assert.equal(
    await page.locator('.hint').textContent(),
    'Click and drag to select the QR code region. Press Escape to cancel.'
  );
  const prevented = await page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('.veil').dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(prevented, true);
  await close();
});

test('a window kept for reuse: nothing runs between its sessions, and each begins the frame and the veil anew', async () => {
  const { page, fake, close } = await openPage('/selector', { held: true, clock: true });
  await freezeClock(page);
  await page.clock.runFor(5000);
  assert.equal(await page.locator('.veil').count(), 0, 'no veil before the first session');
  for (const cmd of ['__mounted__', 'check_permissions', 'load_settings', 'plugin:log|log']) {
    assert.equal((await fake.calls(cmd)).length, 0, `${cmd} before the first session`);
  }

  await fake.setSession(true);
  await fake.waitCalls('__mounted__');
  await page.mouse.move(10, 10);
  await page.mouse.down();
  await page.mouse.move(60, 60);
  assert.equal(await page.locator('.selection').count(), 1);

  // The session's end has taken the veil away by the time the call returns.
  assert.equal(await page.evaluate(() => (window.__fake.setSession(false), document.querySelectorAll('.veil').length)), 0);
  await page.mouse.up();
  await page.clock.runFor(5000);
  assert.equal((await fake.calls('plugin:log|log')).length, 0, 'the ended session checks for no update');

  await fake.setSession(true);
  await fake.waitCalls('__mounted__', 2);
  assert.equal(await page.locator('.veil').count(), 1);
  assert.equal(await page.locator('.selection').count(), 0, 'the new session drags nothing');
  assert.equal((await fake.calls('check_permissions')).length, 2);
  assert.equal((await fake.calls('load_settings')).length, 2);
  await page.clock.runFor(3000);
  await until(async () => (await fake.calls('plugin:log|log')).length === 1, 'the update check of the new session');
  await close();
});
