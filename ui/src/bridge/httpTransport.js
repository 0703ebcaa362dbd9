// Transport of the devserver: commands over POST /ipc, events over one
// Server-Sent Events stream shared by every subscription.

export const TOKEN_KEY = 'orvane-token';

// The token comes with the page's first address; it is kept for the session
// so that a reload on another route (which drops the query) still works.
export function readToken(location = window.location, storage = window.sessionStorage) {
  const fromQuery = new URLSearchParams(location.search).get('token');
  if (fromQuery) {
    storage.setItem(TOKEN_KEY, fromQuery);
    return fromQuery;
  }
  return storage.getItem(TOKEN_KEY) ?? '';
}

export function createHttpTransport({ token, base = '', EventSourceImpl = globalThis.EventSource } = {}) {
  const byEvent = new Map(); // event name -> Map(handler -> callback)
  let stream = null;

  function openStream() {
    if (stream || !EventSourceImpl) return;
    stream = new EventSourceImpl(`${base}/events?token=${encodeURIComponent(token)}`);
    stream.onmessage = (msg) => {
      let data;
      try {
        data = JSON.parse(msg.data);
      } catch {
        return;
      }
      const callbacks = byEvent.get(data?.event);
      if (!callbacks) return;
      for (const cb of [...callbacks.values()]) cb({ event: data.event, payload: data.payload });
    };
  }

  async function invoke(cmd, args = {}) {
    const res = await fetch(`${base}/ipc`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Orvane-Token': token },
      body: JSON.stringify({ cmd, args }),
    });
    if (!res.ok) throw `HTTP ${res.status}`;
    const answer = await res.json();
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  return {
    invoke,
    // Open the stream before the subscription is confirmed so that events sent
    // right after it are not missed.
    addHandler(handler, event, cb) {
      openStream();
      if (!byEvent.has(event)) byEvent.set(event, new Map());
      byEvent.get(event).set(handler, cb);
    },
    removeHandler(handler, event) {
      byEvent.get(event)?.delete(handler);
    },
  };
}
