// The start page and the frame: theme before first paint, palettes, routes, banner, update check.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SETTINGS, freezeClock, openPage, until } from './support/harness.js';
import { REGION } from './support/scan.js';

const LIGHT_BG = 'rgb(245, 245, 247)';
const DARK_BG = 'rgb(28, 28, 30)';
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const rootTheme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

test('the stored theme applies before any module runs, then the settings theme replaces it', async () => {
  let releaseScripts;
  const scriptsHeld = new Promise((r) => (releaseScripts = r));
  const { page, fake, close } = await openPage('/', {
    storage: { 'vorlane-theme': 'dark' },
    responses: { load_settings: { hold: true } },
    waitUntil: 'domcontentloaded',
    beforeGoto: (p) => p.route('**/_app/**/*.js', async (route) => {
      await scriptsHeld;
      await route.continue();
    })
  });
  assert.equal(await rootTheme(page), 'dark');
  assert.equal(await page.locator('.sidebar').count(), 0, 'no module has run yet');

  releaseScripts();
  await page.locator('.sidebar').waitFor();
  assert.equal(await bodyBackground(page), DARK_BG);

  await fake.waitHeld('load_settings', 2);
  await fake.releaseAll('load_settings', { value: { ...DEFAULT_SETTINGS, theme: 'light' } });
  await until(async () => (await rootTheme(page)) === 'light', 'the settings theme');
  assert.equal(await bodyBackground(page), LIGHT_BG);
  assert.equal(await page.evaluate(() => localStorage.getItem('vorlane-theme')), 'light');
  await close();
});

test('themes other than light and dark follow the system preference, live', async () => {
  for (const theme of ['system', 'sepia']) {
    const { page, close } = await openPage('/', {
      colorScheme: 'dark',
      responses: { load_settings: { value: { ...DEFAULT_SETTINGS, theme } } }
    });
    await until(async () => (await rootTheme(page)) === theme, `theme ${theme}`);
    assert.equal(await bodyBackground(page), DARK_BG, theme);
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await bodyBackground(page), LIGHT_BG, theme);
    await close();
  }
});

test('empty local storage gives "system" before the settings arrive', async () => {
  const { page, close } = await openPage('/', { responses: { load_settings: { hold: true } } });
  assert.equal(await rootTheme(page), 'system');
  await close();
});

test('unreadable local storage leaves the root without a theme, and the page still starts', async () => {
  const { page, close } = await openPage('/', {
    responses: { load_settings: { hold: true } },
    beforeGoto: (p) =>
      p.addInitScript(() =>
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new DOMException('denied', 'SecurityError');
          }
        })
      )
  });
  await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  assert.equal(await rootTheme(page), null);
  await close();
});

test('routes: active link, bare overlay, error page', async () => {
  const cases = [
    { path: '/', active: ['Scan'] },
    { path: '/mobile', active: ['Mobile'] },
    { path: '/settings', active: ['Settings'] },
    { path: '/nothing-here', active: [], heading: '404', message: 'Not Found' }
  ];
  for (const c of cases) {
    const { page, close } = await openPage(c.path);
    await page.locator('.sidebar').waitFor();
    const active = await page.locator('.nav-item.active').allTextContents();
    assert.deepEqual(active.map((t) => t.trim()), c.active, c.path);
    if (c.heading) {
      assert.equal(await page.locator('.main-content h1').textContent(), c.heading);
      assert.equal(await page.locator('.main-content p').textContent(), c.message);
    }
    await close();
  }

  const { page, close } = await openPage('/selector');
  await page.locator('.veil').waitFor();
  assert.equal(await page.locator('.sidebar, .permission-banner, .main-content').count(), 0);
  await close();
});

test('a route whose page fails to load shows 500 "Internal Error" inside the frame', async () => {
  const { page, console, close } = await openPage('/');
  await page.getByRole('button', { name: 'Scan QR Code' }).waitFor();
  await page.route('**/_app/immutable/nodes/**', (route) => route.abort());
  await page.locator('.nav-item', { hasText: 'Settings' }).click();
  await page.locator('.main-content h1', { hasText: /^500$/ }).waitFor();
  assert.equal(await page.locator('.main-content p').textContent(), 'Internal Error');
  assert.equal(await page.locator('.sidebar').count(), 1);
  assert.ok(console.some((l) => l.type === 'error'), 'the hook writes the error to the console');
  await close();
});

test('permission banner shows only for macOS without the grant', async () => {
  const cases = [
    [{ screen_capture: 'denied', platform: 'macos' }, true],
    [{ screen_capture: 'unknown', platform: 'macos' }, true],
    [{ screen_capture: 'granted', platform: 'macos' }, false],
    [{ screen_capture: 'denied', platform: 'linux' }, false]
  ];
  for (const [report, shown] of cases) {
    const { page, fake, close } = await openPage('/', { responses: { check_permissions: { value: report } } });
    await fake.waitCalls('check_permissions');
    await page.locator('.sidebar').waitFor();
    await until(async () => (await page.locator('.permission-banner').count()) === (shown ? 1 : 0), JSON.stringify(report));
    await close();
  }
});

test('banner: dismissed stays hidden on every route; a refused request opens the settings', async () => {
  const denied = { value: { screen_capture: 'denied', platform: 'macos' } };
  const { page, fake, close } = await openPage('/', {
    responses: { check_permissions: denied, request_permission: { value: false }, open_permission_settings: { value: null } }
  });
  const banner = page.getByRole('alert');
  await banner.waitFor();
  assert.equal(
    (await page.locator('.banner-content').textContent()).trim(),
    'Screen recording permission is required. Click to grant access.'
  );
  await page.locator('.banner-content').click();
  await fake.waitCalls('open_permission_settings');
  assert.equal((await fake.calls('check_permissions')).length, 2, 'the request checks again');

  await page.getByLabel('Dismiss').click();
  assert.equal(await banner.count(), 0);
  for (const link of ['Mobile', 'Settings', 'Scan']) {
    await page.locator('.nav-item', { hasText: link }).click();
    await page.waitForURL((url) => url.pathname === (link === 'Scan' ? '/' : `/${link.toLowerCase()}`));
    assert.equal(await banner.count(), 0, link);
  }
  await close();
});

test('banner: a granted request hides the banner without opening the settings', async () => {
  const { page, fake, close } = await openPage('/', {
    responses: {
      check_permissions: [
        { value: { screen_capture: 'denied', platform: 'macos' } },
        { value: { screen_capture: 'granted', platform: 'macos' } }
      ],
      request_permission: { value: true }
    }
  });
  await page.getByRole('alert').waitFor();
  await page.locator('.banner-content').click();
  await page.getByRole('alert').waitFor({ state: 'detached' });
  assert.equal((await fake.calls('open_permission_settings')).length, 0);
  await close();
});

// Freezes the page clock before any module runs, so the frame's timer starts on a stopped clock.
async function startupCheck(responses) {
  let releaseScripts;
  const scriptsHeld = new Promise((r) => (releaseScripts = r));
  const opened = await openPage('/', {
    clock: true,
    responses,
    waitUntil: 'domcontentloaded',
    beforeGoto: (p) => p.route('**/_app/**/*.js', async (route) => {
      await scriptsHeld;
      await route.continue();
    })
  });
  await freezeClock(opened.page);
  releaseScripts();
  await opened.page.locator('.sidebar').waitFor();
  return opened;
}

test('update check: nothing before 3000 ms, then the log record and the check', async () => {
  const { page, fake, close } = await startupCheck({});
  await page.clock.runFor(2000);
  assert.equal((await fake.calls('plugin:log|log')).length, 0);
  assert.equal((await fake.calls('plugin:updater|check')).length, 0);
  await page.clock.runFor(1000);
  await fake.waitCalls('plugin:updater|check');
  const [record] = await fake.calls('plugin:log|log');
  assert.equal(record.message, 'Checking for updates...');
  assert.equal((await fake.calls('plugin:dialog|ask')).length, 0, 'no update, no question');
  await close();
});

test('update check: the question, and the install only on yes', async () => {
  const update = { rid: 7, currentVersion: '0.2.1', version: '0.3.0', date: null, body: 'Faster scans', rawJson: {} };
  for (const [answer, installs] of [[false, 0], [true, 1]]) {
    const { page, fake, close } = await startupCheck({
      'plugin:updater|check': { value: update },
      'plugin:dialog|ask': { value: answer },
      'plugin:updater|download_and_install': { value: null }
    });
    await page.clock.runFor(3000);
    await fake.waitCalls('plugin:dialog|ask');
    const [question] = await fake.calls('plugin:dialog|ask');
    assert.equal(question.message, 'Version 0.3.0 is available.\n\nFaster scans\n\nInstall now?');
    assert.equal(question.title, 'Vorlane Update');
    assert.equal(question.kind, 'info');
    if (installs) await fake.waitCalls('plugin:updater|download_and_install');
    const installCalls = await fake.calls('plugin:updater|download_and_install');
    assert.equal(installCalls.length, installs);
    if (installs) assert.equal(installCalls[0].rid, 7);
    await close();
  }
});

test('update check: the question waits while a scan is under way and comes once it is over', async () => {
  const update = { rid: 7, currentVersion: '0.2.1', version: '0.3.0', date: null, body: 'Faster scans', rawJson: {} };
  const cases = [
    {
      name: 'cancelled in the overlay',
      through: [],
      end: (fake) => fake.emit('region-cancelled', null)
    },
    {
      name: 'failed while capturing',
      through: [(fake) => fake.emit('region-selected', REGION)],
      end: (fake) => fake.release('capture_region', { error: 'Screen capture failed: No monitor found' })
    }
  ];
  for (const c of cases) {
    const { page, fake, close } = await startupCheck({
      'plugin:updater|check': { value: update },
      'plugin:dialog|ask': { value: false },
      start_region_select: { value: null },
      capture_region: { hold: true }
    });
    await page.getByRole('button', { name: 'Scan QR Code' }).click();
    await fake.waitCalls('start_region_select');
    for (const step of c.through) await step(fake);
    await page.clock.runFor(3000);
    await fake.waitCalls('plugin:updater|check');
    // Each call of the page drains what the check's answer set going.
    await page.evaluate(() => 0);
    assert.equal((await fake.calls('plugin:dialog|ask')).length, 0, `${c.name}: no question during the scan`);
    await c.end(fake);
    await fake.waitCalls('plugin:dialog|ask');
    assert.equal((await fake.calls('plugin:dialog|ask')).length, 1, c.name);
    await close();
  }
});
