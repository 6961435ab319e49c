// Drives one desktop scan on the scan page through the fake bridge.
export const LINK = 'https://portal.zra.org.zm/invoice?id=1';
export const REGION = { x: 13, y: 8, width: 25, height: 38 };

export function scanResponses(invoice) {
  return {
    start_region_select: { value: null },
    capture_region: { value: [137, 80, 78, 71] },
    decode_qr: { value: LINK },
    fetch_and_parse_invoice: { value: invoice },
    copy_invoice_to_clipboard: { value: 'text' }
  };
}

export async function scanOnce(page, fake) {
  const before = (await fake.calls('start_region_select')).length;
  await page.getByRole('button', { name: /^(Scan QR Code|Scan Another|Try Again)$/ }).click();
  await fake.waitCalls('start_region_select', before + 1);
  await fake.emit('region-selected', REGION);
}
