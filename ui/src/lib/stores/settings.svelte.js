// The user's settings as the native side sent them; pages edit the stored record in place.
// Beside them, why the last load failed: copying needs the settings, and tells the user.
import { invoke } from '$lib/shell.js';

let settings = $state(null);
let failure = $state(null);

export const settingsStore = {
  get get() {
    return settings;
  },
  // The text of the last load's failure; null once a load or a save has succeeded.
  get failure() {
    return failure;
  },
  async load() {
    try {
      settings = await invoke('load_settings');
    } catch (error) {
      failure = String(error);
      throw error;
    }
    failure = null;
    return settings;
  },
  async save(record) {
    await invoke('save_settings', { settings: $state.snapshot(record) });
    settings = record;
    failure = null;
  },
  defaults() {
    return invoke('get_default_settings');
  },
  // Moves the settings file that could not be loaded aside; resolves with where it went,
  // or null when there was no file.
  keepDamaged() {
    return invoke('keep_damaged_settings');
  }
};
