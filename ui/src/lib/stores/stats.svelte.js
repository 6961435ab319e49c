// Today's scan count; its operations never fail towards the pages.
import { invoke } from '$lib/shell.js';

let count = $state(0);

export const statsStore = {
  get get() {
    return count;
  },
  async load() {
    try {
      count = await invoke('get_today_scan_count');
    } catch (error) {
      console.error('[stats] Failed to load today count:', error);
    }
  },
  async increment() {
    try {
      count = await invoke('increment_scan_count');
    } catch (error) {
      console.error('[stats] Failed to increment count:', error);
    }
  }
};
