// Transport of the window: DOM custom events relayed by the shell's isolated
// script world. Every `detail` crossing the boundary is a JSON string.

export function createWebkitTransport(target = window) {
  let nextId = 1;
  const pending = new Map();
  const handlers = new Map();

  target.addEventListener('orvane:message', (ev) => {
    let msg;
    try {
      msg = typeof ev.detail === 'string' ? JSON.parse(ev.detail) : ev.detail;
    } catch (err) {
      console.error('Unreadable bridge message:', err);
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    if (msg.kind === 'reply') {
      const call = pending.get(msg.id);
      if (!call) return;
      pending.delete(msg.id);
      if (msg.ok) call.resolve(msg.value);
      else call.reject(msg.error);
    } else if (msg.kind === 'event') {
      const cb = handlers.get(msg.handler);
      if (cb) cb({ event: msg.event, payload: msg.payload });
    }
  });

  function invoke(cmd, args = {}) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      target.dispatchEvent(
        new CustomEvent('orvane:invoke', { detail: JSON.stringify({ id, cmd, args }) }),
      );
    });
  }

  return {
    invoke,
    // The native side calls back by handler number; the event name is
    // already part of the subscription.
    addHandler(handler, _event, cb) {
      handlers.set(handler, cb);
    },
    removeHandler(handler) {
      handlers.delete(handler);
    },
  };
}
