// Counted nouns on the pages: "1 invoice", "2 invoices".

export function counted(count, noun) {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}
