import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ToastProvider, { TOAST_EXIT_MS, useToast } from '../providers/ToastProvider.jsx';

let raise;
function Raiser() {
  raise = useToast().setToastMessage;
  return null;
}

function setup() {
  render(
    <ToastProvider>
      <Raiser />
    </ToastProvider>,
  );
}

const texts = () => screen.queryAllByRole('alert').map((t) => t.textContent);
const advance = (ms) => act(() => vi.advanceTimersByTime(ms));

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('stack in the order raised, with their severity, and leave after 3000 ms', () => {
    setup();
    act(() => {
      raise('first', 'success');
      raise('second', 'error');
    });
    expect(texts()).toEqual(['first', 'second']);
    expect(screen.getAllByRole('alert').map((t) => t.dataset.severity)).toEqual(['success', 'error']);
    advance(2999);
    expect(screen.getAllByRole('alert').some((t) => t.classList.contains('toast-closing'))).toBe(false);
    advance(1);
    expect(screen.getAllByRole('alert').every((t) => t.classList.contains('toast-closing'))).toBe(true);
    advance(TOAST_EXIT_MS);
    expect(texts()).toEqual([]);
  });

  it('each keeps its own clock', () => {
    setup();
    act(() => raise('early', 'warn'));
    advance(2000);
    act(() => raise('late', 'warn'));
    advance(1000 + TOAST_EXIT_MS);
    expect(texts()).toEqual(['late']);
    advance(2000);
    expect(texts()).toEqual([]);
  });

  it('wait under the pointer and get a fresh 3000 ms when it leaves', () => {
    setup();
    act(() => raise('held', 'warn'));
    advance(2500);
    fireEvent.mouseEnter(screen.getByRole('alert'));
    advance(10000);
    expect(texts()).toEqual(['held']);
    fireEvent.mouseLeave(screen.getByRole('alert'));
    advance(2999);
    expect(screen.getByRole('alert').classList.contains('toast-closing')).toBe(false);
    advance(1 + TOAST_EXIT_MS);
    expect(texts()).toEqual([]);
  });

  it('close at once with the close button, leaving the others', () => {
    setup();
    act(() => {
      raise('one', 'info');
      raise('two', 'info');
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[0]);
    advance(TOAST_EXIT_MS);
    expect(texts()).toEqual(['two']);
  });
});

describe('toasts over a dialog', () => {
  afterEach(cleanup);

  it('are still announced while a dialog hides the page', async () => {
    const { Dialog } = await import('@mui/material');
    function Page() {
      raise = useToast().setToastMessage;
      return <Dialog open>content</Dialog>;
    }
    render(
      <ToastProvider>
        <Page />
      </ToastProvider>,
    );
    // Raised both before and after the dialog took the page away.
    act(() => raise('over the dialog', 'warn'));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'over the dialog');
    act(() => raise('second', 'warn'));
    expect((await screen.findAllByRole('alert')).map((t) => t.textContent)).toEqual(['over the dialog', 'second']);
  });
});
