// Pure page logic: region maths, error classification, active format, plurals, field moves.
import { describe, expect, test } from 'vitest';
import { effectiveRatio, isLargeEnough, rectFromDrag, regionFromRect } from '$lib/logic/region.js';
import { isNetworkError } from '$lib/logic/network-error.js';
import { activeFormat } from '$lib/logic/active-format.js';
import { counted } from '$lib/logic/plural.js';
import { fieldLabel, moveField } from '$lib/logic/fields.js';

describe('selector region', () => {
  test.each([
    // ratio, start, current, region, emitted
    [1, [0, 0], [9, 40], { x: 0, y: 0, width: 9, height: 40 }, false],
    [1, [5, 5], [15, 15], { x: 5, y: 5, width: 10, height: 10 }, true],
    [1.5, [0, 0], [6, 6], { x: 0, y: 0, width: 9, height: 9 }, false],
    [1.5, [0, 0], [7, 7], { x: 0, y: 0, width: 11, height: 11 }, true],
    [1.25, [10, 6], [30, 36], { x: 13, y: 8, width: 25, height: 38 }, true],
    [1.25, [30, 36], [10, 6], { x: 13, y: 8, width: 25, height: 38 }, true],
    [0, [5, 5], [15, 15], { x: 5, y: 5, width: 10, height: 10 }, true],
    [undefined, [2, 3], [2, 3], { x: 2, y: 3, width: 0, height: 0 }, false],
    [1.5, [-3, -1], [7, 9], { x: -4, y: -1, width: 15, height: 15 }, true]
  ])('ratio %s, drag %j to %j', (dpr, [sx, sy], [cx, cy], region, emitted) => {
    const result = regionFromRect(rectFromDrag(sx, sy, cx, cy), effectiveRatio(dpr));
    expect(result).toEqual(region);
    expect(Object.keys(result)).toEqual(['x', 'y', 'width', 'height']);
    expect(isLargeEnough(result)).toBe(emitted);
  });
});

test.each([
  ['No QR code found in the selected region', false],
  ['QR code does not contain a valid ZRA invoice URL: hello', true],
  ['Network error: Could not reach the ZRA portal.', true],
  ['Network error: Failed to read response body: reset by peer', false],
  ['Network error: Failed to read response body: no internet', true],
  ['the request timed out', true],
  ['Failed to parse invoice HTML: ZRA\'s portal is temporarily unavailable (server error).', true],
  ['zra reach', true],
  ['zra Reach Timed Out Internet', false],
  ['', false]
])('isNetworkError(%j) is %s', (text, expected) => {
  expect(isNetworkError(text)).toBe(expected);
});

describe('active format', () => {
  const a = { name: 'A' };
  const b = { name: 'B' };
  const b2 = { name: 'B', second: true };
  test.each([
    ['the named one', { formats: [a, b], active_format_name: 'B' }, b],
    ['the first of two with the name', { formats: [a, b, b2], active_format_name: 'B' }, b],
    ['the first when none matches', { formats: [b, a], active_format_name: 'C' }, b],
    ['none without formats', { formats: [], active_format_name: 'A' }, null],
    ['none without settings', null, null]
  ])('%s', (_, settings, expected) => {
    expect(activeFormat(settings)).toBe(expected);
  });
});

test.each([
  [0, 'invoice', '0 invoices'],
  [1, 'invoice', '1 invoice'],
  [2, 'device', '2 devices'],
  [11, 'device', '11 devices']
])('counted(%i, %s)', (n, noun, expected) => {
  expect(counted(n, noun)).toBe(expected);
});

describe('field list', () => {
  const keys = (fields) => fields.map((f) => f.field_key);
  const list = () => ['a', 'b', 'c'].map((field_key) => ({ field_key, enabled: true }));
  test.each([
    [0, -1, false, ['a', 'b', 'c']],
    [0, 1, true, ['b', 'a', 'c']],
    [2, -1, true, ['a', 'c', 'b']],
    [2, 1, false, ['a', 'b', 'c']],
    [1, 1, true, ['a', 'c', 'b']]
  ])('moving position %i by %i', (position, direction, moved, order) => {
    const fields = list();
    expect(moveField(fields, position, direction)).toBe(moved);
    expect(keys(fields)).toEqual(order);
  });

  test.each([
    ['customer_tpin', 'Customer TPIN'],
    ['sdc_id', 'SDC ID'],
    ['source_url', 'Source URL'],
    ['tax_breakdowns', 'tax_breakdowns'],
    ['constructor', 'constructor']
  ])('label of %s', (key, label) => {
    expect(fieldLabel(key)).toBe(label);
  });
});
