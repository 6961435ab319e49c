// Decides whether a scan failure text reads as a connection problem (globe icon) or not ("!").

const MARKERS = ['ZRA', 'reach', 'timed out', 'internet', 'temporarily unavailable'];

export function isNetworkError(text) {
  return MARKERS.some((marker) => text.includes(marker));
}
