// The invoice card, shown after a scan: which parts appear for which fields, values unchanged.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { invoice, openPage, until } from './support/harness.js';
import { scanOnce, scanResponses } from './support/scan.js';

const item = (fields) => ({ description: '', unit_price: '', tax_category: '', rrp: '', quantity: '', uom: '', discount: '', amount: '', ...fields });

async function showCard(data) {
  const opened = await openPage('/', { responses: scanResponses(data) });
  await scanOnce(opened.page, opened.fake);
  await opened.page.getByRole('heading', { name: 'Invoice Retrieved' }).waitFor();
  const model = await opened.page.locator('.card .invoice').evaluate((card) => {
    const texts = (selector) => [...card.querySelectorAll(selector)].map((e) => e.textContent);
    const pairs = (selector, a, b) =>
      [...card.querySelectorAll(selector)].map((e) => [e.querySelector(a).textContent, e.querySelector(b).textContent]);
    return {
      badge: texts('.badge')[0],
      company: texts('.company')[0],
      contacts: texts('.contact'),
      details: card.querySelector('.details') ? pairs('.detail', '.label', '.value') : null,
      rows: [...card.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
      totals: card.querySelector('.totals') ? pairs('.total-row', '.total-label', '.total-value') : null,
      grand: texts('.grand .total-value'),
      verification: card.querySelector('.verification') ? pairs('.verification > div', '.label', '.code') : null,
      notice: texts('.notice span')[0],
      overflows: card.scrollWidth > card.clientWidth,
      all: card.textContent
    };
  });
  await opened.close();
  return model;
}

test('a full invoice', async () => {
  const full = invoice({
    company_name: 'Acme Ltd', tpin: '1000000001', phone: '+260 97 000', email: 'a@acme.zm',
    customer_tpin: '2000000002', customer_name: 'Buyer Co', invoice_number: 'INV-9', invoice_date: '2026-12-01',
    invoice_type: 'Normal', payment_type: 'Cash', sdc_id: 'SDC-1',
    line_items: [item({ description: 'Cement', unit_price: '1,000.00', quantity: '2', amount: '2,000.00', tax_category: 'TAXCAT', rrp: 'RRPVAL', uom: 'UOMVAL', discount: 'DISCVAL' })],
    tax_breakdowns: [{ label: 'Standard Rated (16%)', amount: '320.00' }],
    subtotal: '2,000.00', vat: '320.00', total: '2,320.00', internal_data: 'INTERNAL', receipt_signature: 'SIGNATURE',
    source_url: 'https://portal.zra.org.zm/SOURCEURL'
  });
  const card = await showCard(full);
  assert.equal(card.badge, 'TAX INVOICE');
  assert.equal(card.company, 'Acme Ltd');
  assert.deepEqual(card.contacts, ['TPIN: 1000000001', 'Phone: +260 97 000', 'Email: a@acme.zm']);
  assert.deepEqual(card.details, [
    ['Invoice #', 'INV-9'], ['Date', '2026-12-01'], ['Type', 'Normal'], ['Payment', 'Cash'],
    ['SDC ID', 'SDC-1'], ['Customer Name', 'Buyer Co'], ['Customer TPIN', '2000000002']
  ]);
  assert.deepEqual(card.rows, [['Cement', '2', '1,000.00', '2,000.00']]);
  assert.deepEqual(card.totals, [
    ['Standard Rated (16%)', '320.00'], ['Subtotal (ZMW)', '2,000.00'], ['VAT', '320.00'], ['Total (ZMW)', '2,320.00']
  ]);
  assert.deepEqual(card.verification, [['Internal Data', 'INTERNAL'], ['Receipt Signature', 'SIGNATURE']]);
  assert.equal(card.notice, 'Always verify this data against the original ZRA Smart Invoice before use.');
  for (const hidden of ['SOURCEURL', 'TAXCAT', 'RRPVAL', 'UOMVAL', 'DISCVAL']) assert.ok(!card.all.includes(hidden), hidden);
});

test('sparse invoices show only what is present', async () => {
  const cases = [
    {
      name: 'everything empty',
      data: invoice(),
      expect: { company: '', contacts: [], details: [], rows: [], totals: [], grand: [], verification: null }
    },
    {
      name: 'VAT without subtotal or total, a tax line without amount, a blank phone',
      data: invoice({ phone: ' ', vat: '16.00', tax_breakdowns: [{ label: 'Exempt', amount: '' }] }),
      expect: { contacts: ['Phone:  '], totals: [['Exempt', ''], ['VAT', '16.00']], grand: [] }
    },
    {
      name: 'only the receipt signature, empty line items',
      data: invoice({ receipt_signature: 'SIG', line_items: [item({}), item({})] }),
      expect: { verification: [['Receipt Signature', 'SIG']], rows: [['', '', '', ''], ['', '', '', '']] }
    }
  ];
  for (const c of cases) {
    const card = await showCard(c.data);
    for (const [key, value] of Object.entries(c.expect)) assert.deepEqual(card[key], value, `${c.name}: ${key}`);
    assert.equal(card.badge, 'TAX INVOICE');
    assert.ok(card.notice);
  }
});

test('a long signature without blanks wraps inside the card', async () => {
  const card = await showCard(invoice({ receipt_signature: 'A'.repeat(3000) }));
  assert.equal(card.overflows, false);
});

test('in the smallest window the line items scroll sideways inside the card, to the last column', async () => {
  const data = invoice({
    company_name: 'Kafue & Sons Trading Ltd', total: '1,132.00',
    line_items: [item({ description: 'Maize meal 25kg', quantity: '10', unit_price: '1,000.00', amount: '10,000.00' })]
  });
  const { page, fake, close } = await openPage('/', { responses: scanResponses(data), viewport: { width: 600, height: 500 } });
  await scanOnce(page, fake);
  const box = page.getByRole('region', { name: 'Line items' });
  await box.waitFor();
  const fits = (selector) => page.locator(selector).evaluate((e) => e.scrollWidth <= e.clientWidth);
  assert.equal(await box.evaluate((e) => e.scrollWidth > e.clientWidth), true, 'the table is wider than the card here');
  assert.equal(await fits('.card'), true, 'the card keeps its width');
  assert.equal(await fits('.main-content'), true, 'the page does not scroll sideways');

  await box.focus();
  await page.keyboard.press('ArrowRight');
  await until(() => box.evaluate((e) => e.scrollLeft > 0), 'the keyboard scrolls it');
  const lastColumn = await box.evaluate((e) => {
    e.scrollLeft = e.scrollWidth;
    const inside = e.getBoundingClientRect();
    return [...e.querySelectorAll('tr > :last-child')].every((cell) => {
      const r = cell.getBoundingClientRect();
      return r.left >= inside.left - 0.5 && r.right <= inside.right + 0.5;
    });
  });
  assert.equal(lastColumn, true, 'the Amount column can be brought into view');
  await close();
});
