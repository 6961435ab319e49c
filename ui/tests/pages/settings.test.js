// The settings page: loading, auto-save (one save in flight, then the latest), field editing,
// delimiter and mode choices, theme, reset, and the update card.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SETTINGS, freezeClock, openPage, until } from './support/harness.js';

const text = async (locator) => (await locator.textContent()).trim();
const clone = (v) => structuredClone(v);
const format = (changes) => ({ ...clone(DEFAULT_SETTINGS), formats: [{ ...clone(DEFAULT_SETTINGS.formats[0]), ...changes }] });

async function openSettings(options = {}) {
  const opened = await openPage('/settings', { ...options, responses: { get_today_scan_count: { value: 5 }, ...options.responses } });
  await opened.page.getByRole('heading', { name: 'Settings' }).waitFor();
  return opened;
}

// Waits until `n` saves were made and answers the settings of the last one.
async function lastSave(fake, n) {
  await fake.waitCalls('save_settings', n);
  const saves = await fake.calls('save_settings');
  assert.equal(saves.length, n, 'no further save');
  return saves.at(-1).settings;
}

const row = (page, key) => page.locator(`[data-field="${key}"]`);

test('showing the page saves the loaded settings once and shows version and count', async () => {
  const { page, fake, close } = await openSettings({
    clock: true,
    responses: { load_settings: { hold: true }, 'plugin:app|version': { hold: true } }
  });
  await freezeClock(page);
  await fake.waitHeld('load_settings', 2);
  await fake.releaseAll('load_settings', { value: DEFAULT_SETTINGS });
  assert.deepEqual(await lastSave(fake, 1), DEFAULT_SETTINGS);
  await page.getByText('All changes saved').waitFor();
  await fake.waitHeld('plugin:app|version');
  assert.equal(await text(page.locator('.figure-value').first()), '—');
  await fake.release('plugin:app|version', { value: '0.2.1' });
  await page.getByText('0.2.1').waitFor();
  await until(async () => (await text(page.locator('.figure-value').nth(1))) === '5', "today's count");
  await page.clock.runFor(1999);
  assert.equal(await page.getByText('All changes saved').count(), 1);
  await page.clock.runFor(1);
  await page.getByText('All changes saved').waitFor({ state: 'detached' });
  await close();
});

test('a failed load says why, saves nothing, still shows version and count; a reset keeps the file first', async () => {
  const failure = 'Settings error: Failed to parse settings: eof';
  const kept = '/home/u/.local/share/org.tolmira/settings.json.damaged-20261217T120000Z';
  const cases = [
    { keep: { value: kept }, shows: `The damaged settings file was kept as ${kept}`, saved: true },
    { keep: { value: null }, shows: null, saved: true },
    {
      keep: { error: 'Settings error: Failed to keep damaged settings: Permission denied' },
      shows: 'Reset failed: Settings error: Failed to keep damaged settings: Permission denied',
      saved: false
    }
  ];
  for (const { keep, shows, saved } of cases) {
    const { page, fake, close } = await openSettings({
      responses: {
        load_settings: { error: failure },
        get_default_settings: { value: DEFAULT_SETTINGS },
        keep_damaged_settings: { hold: true }
      }
    });
    await page.getByText(`Settings could not be loaded: ${failure}`).waitFor();
    assert.equal(await page.getByText('Loading settings...').count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Appearance' }).count(), 0);
    await page.getByText('0.2.1').waitFor();
    await until(async () => (await text(page.locator('.figure-value').nth(1))) === '5', "today's count");

    await page.getByRole('button', { name: 'Reset to Defaults' }).click();
    await page.getByRole('button', { name: 'Confirm' }).click();
    await fake.waitHeld('keep_damaged_settings');
    assert.equal((await fake.calls('save_settings')).length, 0, 'nothing is saved before the file is kept');
    await fake.release('keep_damaged_settings', keep);
    if (saved) {
      assert.deepEqual(await lastSave(fake, 1), DEFAULT_SETTINGS);
      await page.getByRole('heading', { name: 'Fields' }).waitFor();
      await page.getByText('All changes saved').waitFor();
      assert.equal(await page.getByText('Settings could not be loaded:', { exact: false }).count(), 0);
    } else {
      await page.getByText(shows).waitFor();
      assert.equal(await page.getByText(`Settings could not be loaded: ${failure}`).count(), 1);
      assert.equal(await page.getByRole('heading', { name: 'Fields' }).count(), 0);
      assert.equal((await fake.calls('save_settings')).length, 0);
    }
    if (saved && shows) assert.equal(await text(page.locator('.notice.kept')), shows);
    if (saved && !shows) assert.equal(await page.locator('.notice.kept').count(), 0);
    assert.equal((await fake.calls('keep_damaged_settings')).length, 1);
    await close();
  }
});

test('a reset after a good load keeps no file', async () => {
  const { page, fake, close } = await openSettings({ responses: { get_default_settings: { value: DEFAULT_SETTINGS } } });
  await lastSave(fake, 1);
  await page.getByRole('button', { name: 'Reset to Defaults' }).click();
  await page.getByRole('button', { name: 'Confirm' }).click();
  await lastSave(fake, 2);
  assert.equal((await fake.calls('keep_damaged_settings')).length, 0);
  await close();
});

test('field list: labels, tick, moves and the disabled ends', async () => {
  const fields = [
    { field_key: 'company_name', enabled: true },
    { field_key: 'tax_breakdowns', enabled: true },
    { field_key: 'total', enabled: false }
  ];
  const { page, fake, close } = await openSettings({ responses: { load_settings: { value: format({ fields }) } } });
  await row(page, 'total').waitFor();
  assert.deepEqual(
    (await page.locator('.field-row label').allTextContents()).map((t) => t.trim()),
    ['Company Name', 'tax_breakdowns', 'Total']
  );
  assert.equal(await row(page, 'company_name').getByTitle('Move up').isDisabled(), true);
  assert.equal(await row(page, 'total').getByTitle('Move down').isDisabled(), true);
  await lastSave(fake, 1);

  await row(page, 'company_name').getByRole('checkbox').click();
  assert.deepEqual((await lastSave(fake, 2)).formats[0].fields[0], { field_key: 'company_name', enabled: false });

  await row(page, 'total').getByTitle('Move up').click();
  const moved = (await lastSave(fake, 3)).formats[0].fields.map((f) => f.field_key);
  assert.deepEqual(moved, ['company_name', 'total', 'tax_breakdowns']);
  assert.equal(await row(page, 'tax_breakdowns').getByTitle('Move down').isDisabled(), true);
  await close();

  const single = await openSettings({ responses: { load_settings: { value: format({ fields: [fields[0]] }) } } });
  await row(single.page, 'company_name').waitFor();
  assert.equal(await row(single.page, 'company_name').getByTitle('Move up').isDisabled(), true);
  assert.equal(await row(single.page, 'company_name').getByTitle('Move down').isDisabled(), true);
  await single.close();
});

test('delimiter, line-item mode and header row choices', async () => {
  const { page, fake, close } = await openSettings({
    responses: { load_settings: { value: format({ delimiter: ';', line_item_mode: 'inline' }) } }
  });
  const radio = (name) => page.getByRole('radio', { name });
  await radio('Comma (CSV)').waitFor();
  for (const name of ['Tab (Excel)', 'Comma (CSV)', 'Pipe']) assert.equal(await radio(name).isChecked(), false, name);
  assert.equal(await radio('Inline (one row per item)').isChecked(), true);
  await lastSave(fake, 1);

  await radio('Inline (one row per item)').click();
  await radio('Comma (CSV)').click();
  assert.equal((await lastSave(fake, 2)).formats[0].delimiter, ',', 'the selected choice saved nothing');
  await radio('Summary (totals only)').click();
  assert.equal((await lastSave(fake, 3)).formats[0].line_item_mode, 'summary');
  await page.getByRole('checkbox', { name: 'Include header row' }).click();
  assert.equal((await lastSave(fake, 4)).formats[0].include_headers, false);
  await radio('Tab (Excel)').click();
  assert.equal((await lastSave(fake, 5)).formats[0].delimiter, '\t');
  await close();
});

test('theme buttons apply at once and save; a reset marks System but keeps the look', async () => {
  const { page, fake, close } = await openSettings({ responses: { get_default_settings: { value: DEFAULT_SETTINGS } } });
  const selected = () => text(page.locator('.segmented .selected'));
  await page.getByRole('button', { name: 'Dark' }).click();
  assert.equal((await lastSave(fake, 2)).theme, 'dark');
  assert.equal(await selected(), 'Dark');
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('vorlane-theme')]),
    ['dark', 'dark']
  );

  await page.getByRole('button', { name: 'Reset to Defaults' }).click();
  await page.getByText('Reset all settings?').waitFor();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Reset to Defaults' }).click();
  await page.getByRole('button', { name: 'Confirm' }).click();
  assert.deepEqual(await lastSave(fake, 3), DEFAULT_SETTINGS);
  assert.equal(await selected(), 'System');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await page.getByRole('button', { name: 'Reset to Defaults' }).count(), 1);
  await close();
});

// Relative luminance contrast of two computed colours ("rgb(r, g, b)"), as WCAG defines it.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('each theme declares its colour scheme; boxes and radios read the same in both', async () => {
  const settings = format({ include_headers: false });
  for (const [theme, scheme, colorScheme] of [['light', 'light', 'dark'], ['dark', 'dark', 'light'], ['system', 'light dark', 'dark']]) {
    const { page, close } = await openSettings({
      colorScheme,
      storage: { 'vorlane-theme': theme },
      responses: { load_settings: { value: { ...settings, theme } } }
    });
    await page.getByRole('heading', { name: 'Options' }).waitFor();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), scheme, theme);
    const looks = await page.evaluate(() => {
      const look = (input) => {
        const style = getComputedStyle(input);
        return { border: style.borderTopColor, fill: style.backgroundColor, card: getComputedStyle(input.closest('.card')).backgroundColor };
      };
      return {
        box: look(document.querySelector('.card input[type=checkbox]:not(:checked)')),
        ticked: look(document.querySelector('.card input[type=checkbox]:checked')),
        radio: look(document.querySelector('.card input[type=radio]:not(:checked)')),
        chosen: look(document.querySelector('.card input[type=radio]:checked'))
      };
    });
    for (const empty of ['box', 'radio']) {
      // An empty control: its outline stands out from the card, its inside is the card's own.
      assert.ok(contrast(looks[empty].border, looks[empty].card) >= 3, `${theme}: ${empty} outline`);
      assert.equal(looks[empty].fill, looks[empty].card, `${theme}: ${empty} reads empty`);
    }
    for (const chosen of ['ticked', 'chosen']) assert.notEqual(looks[chosen].fill, looks[chosen].card, `${theme}: ${chosen}`);
    await close();
  }
});

test('settings without formats: the format cards wait, theme changes still save', async () => {
  const { page, fake, close } = await openSettings({ responses: { load_settings: { value: { ...DEFAULT_SETTINGS, formats: [] } } } });
  await page.getByRole('heading', { name: 'Appearance' }).waitFor();
  assert.equal(await page.getByText('Loading settings...').count(), 1);
  await page.getByRole('button', { name: 'Light' }).click();
  assert.equal((await lastSave(fake, 2)).theme, 'light');
  await close();
});

test('one save in flight: changes made meanwhile go out once, as the latest state', async () => {
  const { page, fake, close } = await openSettings({ responses: { save_settings: { hold: true } } });
  await fake.waitHeld('save_settings');
  await page.getByText('Saving...').waitFor();
  await row(page, 'tpin').getByRole('checkbox').click();
  await row(page, 'vat').getByRole('checkbox').click();
  await page.getByRole('radio', { name: 'Pipe' }).click();
  assert.equal((await fake.calls('save_settings')).length, 1, 'no second save while one is in flight');

  await fake.release('save_settings', { value: null });
  await fake.waitHeld('save_settings');
  const saves = await fake.calls('save_settings');
  assert.equal(saves.length, 2);
  const latest = saves[1].settings.formats[0];
  assert.equal(latest.delimiter, '|');
  assert.deepEqual(latest.fields.filter((f) => !f.enabled).map((f) => f.field_key), ['tpin', 'vat']);
  assert.equal(await page.getByText('Saving...').count(), 1);
  await fake.release('save_settings', { value: null });
  await page.getByText('All changes saved').waitFor();
  assert.equal((await fake.calls('save_settings')).length, 2);
  await close();
});

test('a failed save shows "Save failed" until the next save begins', async () => {
  const { page, fake, close } = await openSettings({
    responses: { save_settings: [{ error: 'Settings error: Failed to write settings: disk full' }, { hold: true }] }
  });
  await page.getByText('Save failed').waitFor();
  await row(page, 'tpin').getByRole('checkbox').click();
  await page.getByText('Saving...').waitFor();
  assert.equal((await fake.calls('save_settings'))[1].settings.formats[0].fields[1].enabled, false);
  await close();
});

test('update card: check, up to date, available, install and restart, failures and retry', async () => {
  const update = { rid: 3, currentVersion: '0.2.1', version: '0.3.0', date: null, body: null, rawJson: {} };
  const { page, fake, close } = await openSettings({
    clock: true,
    responses: {
      'plugin:updater|check': [
        { value: null }, // the frame's start-up check
        { hold: true }, { value: null }, { error: 'Could not fetch a valid release JSON from the remote' }, { value: update }, { value: { ...update, version: undefined } }
      ],
      'plugin:updater|download_and_install': [{ error: 'The signature verification failed' }, { value: null }],
      'plugin:process|restart': { value: null }
    }
  });
  // The frame sets its start-up check going right after asking for the permissions: run it
  // now, so that it takes the first answer and every later one goes to the card.
  await fake.waitCalls('check_permissions');
  await page.clock.runFor(3000);
  await fake.waitCalls('plugin:updater|check');
  const button = (name) => page.getByRole('button', { name, exact: true });
  await button('Check for Updates').click();
  await page.getByText('Checking...').waitFor();
  await fake.release('plugin:updater|check', { value: null });
  await page.getByText('Up to date').waitFor();

  await button('Check again').click();
  await page.getByText('Up to date').waitFor();
  await button('Check again').click();
  await page.getByText('Could not fetch a valid release JSON from the remote').waitFor();

  await button('Retry').click();
  await page.getByText('Update available: v0.3.0').waitFor();
  await button('Install & Restart').click();
  await page.getByText('The signature verification failed').waitFor();
  assert.equal((await fake.calls('plugin:process|restart')).length, 0);

  await button('Retry').click();
  await page.getByText(/^Update available: v$/).waitFor();
  await button('Install & Restart').click();
  await fake.waitCalls('plugin:process|restart');
  const installs = await fake.calls('plugin:updater|download_and_install');
  assert.deepEqual(installs.map((i) => i.rid), [3, 3]);
  assert.equal(await page.getByText('Installing...').count(), 1);
  await close();
});
