// Page-side calls of the shell's updater.
import { checkUpdate } from '$lib/shell.js';

export function checkForUpdate() {
  return checkUpdate();
}

export function downloadAndInstall(update) {
  return update.downloadAndInstall();
}
