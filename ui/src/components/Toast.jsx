import { useEffect, useRef } from 'react';

export const TOAST_LIFETIME_MS = 3000;

const ICONS = {
  success: 'M9 16.2 4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z',
  info: 'M11 7h2v2h-2zm0 4h2v6h-2zm1-9a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 18a8 8 0 1 1 0-16 8 8 0 0 1 0 16z',
  warn: 'M1 21h22L12 2zm12-3h-2v-2h2zm0-4h-2v-4h2z',
  error:
    'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-2h2zm0-4h-2V7h2z',
};

// One toast of the stack. It closes itself TOAST_LIFETIME_MS after it shows;
// the pointer resting on it stops the clock, and leaving starts a fresh one.
export default function Toast({ toast, onClose }) {
  const timer = useRef(null);

  const stop = () => {
    clearTimeout(timer.current);
    timer.current = null;
  };
  const start = () => {
    stop();
    timer.current = setTimeout(() => onClose(toast.id), TOAST_LIFETIME_MS);
  };

  useEffect(() => {
    start();
    return stop;
    // The clock starts once per toast; hover handlers restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [toast.id]);

  useEffect(() => {
    if (toast.closing) stop();
  }, [toast.closing]);

  const severity = ICONS[toast.severity] ? toast.severity : 'info';

  return (
    <div
      role="alert"
      className={`toast toast-${severity}${toast.closing ? ' toast-closing' : ''}`}
      data-severity={severity}
      onMouseEnter={stop}
      onMouseLeave={() => !toast.closing && start()}
    >
      <div className="toast-body">
        <svg className="toast-icon" viewBox="0 0 24 24" aria-hidden="true">
          <path d={ICONS[severity]} fill="currentColor" />
        </svg>
        <div className="toast-detail">{toast.detail}</div>
        <button
          type="button"
          className="toast-close"
          aria-label="Close"
          onClick={() => {
            stop();
            onClose(toast.id);
          }}
        >
          <svg viewBox="0 0 24 24" aria-hidden="true">
            <path d="M6 6l12 12M18 6 6 18" stroke="currentColor" strokeWidth="2" />
          </svg>
        </button>
      </div>
    </div>
  );
}
