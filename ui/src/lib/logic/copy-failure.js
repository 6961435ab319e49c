// What a copy button shows when it cannot copy: the failure's own text behind one prefix.

export function copyFailed(error) {
  return `Copy failed: ${error}`;
}
