// The field list of a clipboard format as the settings page edits it.

const FIELD_LABELS = {
  company_name: 'Company Name',
  tpin: 'TPIN',
  phone: 'Phone',
  email: 'Email',
  customer_tpin: 'Customer TPIN',
  customer_name: 'Customer Name',
  invoice_number: 'Invoice Number',
  invoice_date: 'Invoice Date',
  invoice_type: 'Invoice Type',
  payment_type: 'Payment Type',
  sdc_id: 'SDC ID',
  line_items: 'Line Items',
  subtotal: 'Subtotal',
  vat: 'VAT',
  total: 'Total',
  internal_data: 'Internal Data',
  receipt_signature: 'Receipt Signature',
  source_url: 'Source URL'
};

export function fieldLabel(key) {
  return Object.hasOwn(FIELD_LABELS, key) ? FIELD_LABELS[key] : key;
}

// Swaps the field at `position` with its neighbour in `direction` (-1 up, +1 down);
// answers whether anything moved.
export function moveField(fields, position, direction) {
  const target = position + direction;
  if (target < 0 || target >= fields.length) return false;
  [fields[position], fields[target]] = [fields[target], fields[position]];
  return true;
}

