// State of the mobile link as the page knows it; it and its event subscriptions last as long as the window's page.
import { invoke, listen } from '$lib/shell.js';
import { statsStore } from '$lib/stores/stats.svelte.js';

let serverStatus = $state('stopped');
let clientCount = $state(0);
let invoiceEntries = $state([]);
let failedLinks = $state([]);
let pendingLinks = $state([]);
let pairingQr = $state(null);
let localIp = $state(null);
let entrySequence = 0;
let subscription = null;
// True between `mobile:server-started` and a stop or a bind failure: a start while the
// listener already runs brings no new event, so the status must come from here.
let listenerUp = false;
// A new page (after a reload) cannot tell whether an earlier page of this process left a
// server running: a start then changes nothing and announces nothing. Its first start
// therefore stops whatever runs, so that the run it begins reports the true state.
let earlierRunStopped = false;

function nextId(prefix) {
  entrySequence += 1;
  return `${prefix}${entrySequence}`;
}

function withoutPending(url) {
  return pendingLinks.filter((entry) => entry.url !== url);
}

const handlers = {
  'mobile:server-started': () => {
    listenerUp = true;
    serverStatus = 'running';
  },
  'mobile:server-error': () => {
    listenerUp = false;
    serverStatus = 'error';
  },
  'mobile:client-connected': (count) => (clientCount = count),
  'mobile:client-disconnected': (count) => (clientCount = count),
  'mobile:invoice-processing': ({ url }) => {
    pendingLinks = [{ id: nextId('pending-'), url, receivedAt: new Date() }, ...pendingLinks];
  },
  'mobile:invoice-received': ({ url, invoice }) => {
    pendingLinks = withoutPending(url);
    const entry = { id: nextId('mobile-'), invoice, receivedAt: new Date(), expanded: invoiceEntries.length === 0 };
    invoiceEntries = [entry, ...invoiceEntries];
    statsStore.increment();
  },
  'mobile:invoice-error': ({ url, error }) => {
    pendingLinks = withoutPending(url);
    failedLinks = [{ url, error, receivedAt: new Date() }, ...failedLinks];
  }
};

// Subscribes once per page life; later calls answer the first call's promise.
function subscribeEvents() {
  subscription ??= Promise.all(
    Object.entries(handlers).map(([event, handle]) =>
      listen(event, ({ payload }) => handle(payload)).catch((error) =>
        console.error(`[mobile] Failed to listen to ${event}:`, error)
      )
    )
  );
  return subscription;
}

async function startServer() {
  if (serverStatus === 'running' || serverStatus === 'starting') return;
  serverStatus = 'starting';
  try {
    if (!earlierRunStopped) {
      await invoke('stop_mobile_server');
      earlierRunStopped = true;
    }
    await invoke('start_mobile_server');
    const [qr, ip] = await Promise.all([invoke('get_pairing_qr'), invoke('get_local_ip')]);
    pairingQr = qr;
    localIp = ip;
    if (listenerUp && serverStatus === 'starting') serverStatus = 'running';
  } catch (error) {
    serverStatus = 'error';
    console.error('[mobile] Failed to start server:', error);
  }
}

async function stopServer() {
  try {
    await invoke('stop_mobile_server');
  } catch (error) {
    console.error('[mobile] Failed to stop server:', error);
  }
  listenerUp = false;
  serverStatus = 'stopped';
  clientCount = 0;
  pairingQr = null;
  localIp = null;
}

function setExpanded(predicate) {
  invoiceEntries = invoiceEntries.map((entry) => ({ ...entry, expanded: predicate(entry) }));
}

export const mobileStore = {
  get serverStatus() {
    return serverStatus;
  },
  get clientCount() {
    return clientCount;
  },
  get invoiceEntries() {
    return invoiceEntries;
  },
  get failedLinks() {
    return failedLinks;
  },
  get pendingLinks() {
    return pendingLinks;
  },
  get pairingQr() {
    return pairingQr;
  },
  get localIp() {
    return localIp;
  },
  startServer,
  stopServer,
  subscribeEvents,
  clearAll() {
    invoiceEntries = [];
    failedLinks = [];
    pendingLinks = [];
  },
  removeInvoice(id) {
    invoiceEntries = invoiceEntries.filter((entry) => entry.id !== id);
  },
  dismissFailure(position) {
    failedLinks = failedLinks.filter((_, i) => i !== position);
  },
  toggleEntry(id) {
    setExpanded((entry) => (entry.id === id ? !entry.expanded : entry.expanded));
  },
  expandAll() {
    setExpanded(() => true);
  },
  collapseAll() {
    setExpanded(() => false);
  }
};
