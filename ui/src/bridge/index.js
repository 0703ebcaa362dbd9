// The page's one way to the backend. The transport is chosen from the
// start-up configuration: the window sets `data-orvane-config` on <html>
// before any script runs; without it the page is served by the devserver.
import { createHttpTransport, readToken } from './httpTransport.js';
import { createWebkitTransport } from './webkitTransport.js';

const EMPTY_VENDOR = {
  productInfoUrl: '',
  latestVersionUrl: '',
  freeBundlesUrl: '',
  shopUrl: '',
  siteUrl: '',
};

/** What the page runs with when no configuration could be read. */
export const EMPTY_CONFIG = Object.freeze({ transport: 'webkit', vendor: EMPTY_VENDOR });

let transport = null;
let configPromise = null;
let nextHandler = 1;

function embeddedConfig() {
  const text = document.documentElement.getAttribute('data-orvane-config');
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch (err) {
    console.error('Unreadable start-up configuration:', err);
    return { transport: 'webkit' };
  }
}

function normalise(config) {
  return {
    transport: config?.transport ?? 'webkit',
    vendor: { ...EMPTY_VENDOR, ...(config?.vendor ?? {}) },
  };
}

async function loadConfig() {
  const embedded = embeddedConfig();
  if (embedded) {
    transport = createWebkitTransport();
    return normalise(embedded);
  }
  const token = readToken();
  // The token stays in session storage; taking it out of the address keeps it
  // out of the history and of anything that copies the address.
  if (new URLSearchParams(window.location.search).has('token')) {
    window.history.replaceState(window.history.state, '', window.location.pathname + window.location.hash);
  }
  transport = createHttpTransport({ token });
  const res = await fetch('/config', { headers: { 'X-Orvane-Token': token } });
  if (!res.ok) throw new Error(`Start-up configuration unavailable (HTTP ${res.status})`);
  return normalise(await res.json());
}

/** The start-up configuration: `{transport, vendor: {...addresses}}`. */
export function getConfig() {
  if (!configPromise) configPromise = loadConfig();
  return configPromise;
}

/** Calls a backend command; rejects with the backend's error reply. */
export async function invoke(cmd, args = {}) {
  await getConfig();
  return transport.invoke(cmd, args);
}

/**
 * Subscribes `callback` to a backend event; the callback receives
 * `{event, payload}`. Resolves to a function that ends the subscription.
 */
export async function listenEvent(event, callback) {
  await getConfig();
  const handler = nextHandler++;
  transport.addHandler(handler, event, callback);
  let eventId;
  try {
    eventId = await transport.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler,
    });
  } catch (err) {
    transport.removeHandler(handler, event);
    throw err;
  }
  return async () => {
    transport.removeHandler(handler, event);
    await transport.invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** The system folder picker; resolves to the chosen path or null. */
export async function pickFolder() {
  const chosen = await invoke('plugin:dialog|open', {
    options: { multiple: false, directory: true },
  });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** Opens a web address in the system browser. */
export function openInBrowser(url) {
  return invoke('plugin:shell|open', { path: url });
}
