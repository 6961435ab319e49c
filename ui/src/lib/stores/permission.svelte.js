// The window's screen-permission report, filled by the frame's check and by each request.
import { invoke } from '$lib/shell.js';

let report = $state(null);

export const permissionStore = {
  get get() {
    return report;
  },
  async check() {
    report = await invoke('check_permissions');
    return report;
  },
  // Answers only after the report was fetched again, so the banner shows the new state.
  async request() {
    const granted = await invoke('request_permission');
    await permissionStore.check();
    return granted;
  },
  async openSettings() {
    await invoke('open_permission_settings');
  }
};
