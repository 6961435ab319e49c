// Whether this window's page has a scan under way (from the selection to its outcome), so
// that nothing is put over the screen the user is selecting from or that is being captured.

let busy = false;
let waiting = [];

export const scanActivity = {
  get busy() {
    return busy;
  },
  set(value) {
    busy = value;
    if (!busy) waiting.splice(0).forEach((resolve) => resolve());
  },
  // Resolves at once when no scan is under way, otherwise once it is over.
  idle() {
    return busy ? new Promise((resolve) => waiting.push(resolve)) : Promise.resolve();
  }
};
