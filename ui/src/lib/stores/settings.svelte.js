// The user's settings as the native side sent them; pages edit the stored record in place.
import { invoke } from '$lib/shell.js';

let settings = $state(null);

export const settingsStore = {
  get get() {
    return settings;
  },
  async load() {
    settings = await invoke('load_settings');
    return settings;
  },
  async save(record) {
    await invoke('save_settings', { settings: $state.snapshot(record) });
    settings = record;
  },
  defaults() {
    return invoke('get_default_settings');
  }
};
