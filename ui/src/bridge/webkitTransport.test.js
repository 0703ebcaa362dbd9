import { describe, expect, it, vi } from 'vitest';
import { createWebkitTransport } from './webkitTransport.js';

// Plays the native side: reads "orvane:invoke" and answers with
// "orvane:message", both carrying JSON text.
function nativeSide(target) {
  const calls = [];
  target.addEventListener('orvane:invoke', (ev) => calls.push(JSON.parse(ev.detail)));
  const send = (msg) => target.dispatchEvent(new CustomEvent('orvane:message', { detail: JSON.stringify(msg) }));
  return { calls, send };
}

describe('window transport', () => {
  it('matches replies to calls by id, in any order', async () => {
    const target = new EventTarget();
    const native = nativeSide(target);
    const t = createWebkitTransport(target);
    const a = t.invoke('get_library', {});
    const b = t.invoke('validate_path', { path: '/x' });
    expect(native.calls.map((c) => c.cmd)).toEqual(['get_library', 'validate_path']);
    expect(native.calls[1].args).toEqual({ path: '/x' });
    const [ca, cb] = native.calls;
    expect(ca.id).not.toBe(cb.id);
    native.send({ kind: 'reply', id: cb.id, ok: false, error: 'Command validate_path not found' });
    native.send({ kind: 'reply', id: ca.id, ok: true, value: '{}' });
    await expect(a).resolves.toBe('{}');
    await expect(b).rejects.toBe('Command validate_path not found');
  });

  it('delivers events to the handler they name, and ignores noise', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const target = new EventTarget();
    const native = nativeSide(target);
    const t = createWebkitTransport(target);
    const got = [];
    t.addHandler(7, 'download-progress', (e) => got.push(['h7', e]));
    t.addHandler(8, 'done_adding_product', (e) => got.push(['h8', e]));
    native.send({ kind: 'event', handler: 8, event: 'done_adding_product', payload: { status: 200 } });
    native.send({ kind: 'event', handler: 99, event: 'download-progress', payload: {} });
    native.send({ kind: 'reply', id: 12345, ok: true, value: null });
    target.dispatchEvent(new CustomEvent('orvane:message', { detail: '{not json' }));
    t.removeHandler(8);
    native.send({ kind: 'event', handler: 8, event: 'done_adding_product', payload: {} });
    expect(got).toEqual([['h8', { event: 'done_adding_product', payload: { status: 200 } }]]);
  });
});
