import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LibraryProvider, { FOLDER_CHECK_MS, useLibrary } from './LibraryProvider.jsx';
import ToastProvider from './ToastProvider.jsx';

// A backend stand-in that keeps subscriptions and records every call.
function fakeBackend(libraryText) {
  const calls = [];
  const listeners = new Map();
  const existing = new Set(['/lib/a']);
  return {
    calls,
    existing,
    emit: (name, payload) => listeners.get(name)?.({ event: name, payload }),
    bridge: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'get_library') return libraryText;
        if (cmd === 'validate_path') return existing.has(args.path);
        return null;
      },
      listenEvent: async (name, cb) => {
        listeners.set(name, cb);
        return async () => listeners.delete(name);
      },
    },
  };
}

let lib;
function Probe() {
  lib = useLibrary();
  return (
    <ul>
      {[...lib.downloading].map(([id, e]) => (
        <li key={id} data-testid="entry">{`${e.name}:${e.status}`}</li>
      ))}
    </ul>
  );
}

async function mount(backend) {
  await act(async () => {
    render(
      <ToastProvider>
        <LibraryProvider bridge={backend.bridge}>
          <Probe />
        </LibraryProvider>
      </ToastProvider>,
    );
  });
}

const LIBRARY = JSON.stringify({
  a: { product_key: 'a', install_path: '/lib/a' },
  b: { product_key: 'b', install_path: '/lib/b' },
});

describe('LibraryProvider', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('starts an addition at once and does not wait for its reply', async () => {
    const backend = fakeBackend('{}');
    await mount(backend);
    let id;
    act(() => {
      id = lib.AddProduct(' KEY ', { name: 'Kit', tag: 'sdk', size: '1 GB' }, '/dest');
    });
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(screen.getByTestId('entry').textContent).toBe('Kit:Initializing...');
    expect(backend.calls).toContainEqual([
      'download_product',
      { params: { purchaseKey: ' KEY ', downloadId: id, installDir: '/dest' } },
    ]);
  });

  it.each([
    [200, 'success', true],
    ['200', 'success', true],
    [400, 'error', true],
    [200, 'success', false],
  ])('a done event with status %j gives a %s toast and a re-read (own card: %s)', async (status, severity, own) => {
    const backend = fakeBackend('{}');
    await mount(backend);
    let id = 'started-before-a-reload';
    act(() => {
      const started = lib.AddProduct('k', { name: 'Kit' }, '/d');
      if (own) id = started;
    });
    const reads = backend.calls.filter(([c]) => c === 'get_library').length;
    await act(async () => backend.emit('done_adding_product', { downloadId: id, message: 'Downloaded Kit', status }));
    expect(screen.queryAllByTestId('entry')).toHaveLength(own ? 0 : 1);
    expect(backend.calls.filter(([c]) => c === 'get_library').length).toBe(reads + 1);
    const toast = screen.getByRole('alert');
    expect(toast.textContent).toBe('Downloaded Kit');
    expect(toast.dataset.severity).toBe(severity);
  });

  it('checks every folder every 2000 ms; a product is not valid before its first answer', async () => {
    const backend = fakeBackend(LIBRARY);
    await mount(backend);
    expect(lib.IsValid('a')).toBe(false);
    await act(async () => vi.advanceTimersByTime(FOLDER_CHECK_MS));
    expect(backend.calls.filter(([c]) => c === 'validate_path').map(([, a]) => a.path)).toEqual(['/lib/a', '/lib/b']);
    expect(lib.IsValid('a')).toBe(true);
    expect(lib.IsValid('b')).toBe(false);
    backend.existing.delete('/lib/a');
    await act(async () => vi.advanceTimersByTime(FOLDER_CHECK_MS));
    expect(lib.IsValid('a')).toBe(false);
  });

  it('keeps the previous library when the answer is not JSON', async () => {
    const backend = fakeBackend(LIBRARY);
    await mount(backend);
    expect(Object.keys(lib.library)).toEqual(['a', 'b']);
    backend.bridge.invoke = async () => 'garbage';
    await act(async () => lib.Refresh());
    expect(Object.keys(lib.library)).toEqual(['a', 'b']);
  });
});

describe('LibraryProvider re-reads', () => {
  afterEach(cleanup);

  it('keeps the answer of the latest read when an older one arrives after it', async () => {
    const backend = fakeBackend('{}');
    const answers = [];
    backend.bridge.invoke = (cmd) =>
      cmd === 'get_library' ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(null);
    await mount(backend);
    answers.shift()('{}');
    let first;
    let second;
    act(() => {
      first = lib.Refresh();
      second = lib.Refresh();
    });
    const [older, newer] = answers;
    await act(async () => {
      newer(JSON.stringify({ a: { product_key: 'a' }, b: { product_key: 'b' } }));
      await second;
      older(JSON.stringify({ a: { product_key: 'a' } }));
      await first;
    });
    expect(Object.keys(lib.library)).toEqual(['a', 'b']);
  });
});
