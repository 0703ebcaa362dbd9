import { createContext, useCallback, useContext, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import Toast from '../components/Toast.jsx';

// How long a closing toast takes to fade and give back its space.
export const TOAST_EXIT_MS = 450;

const ToastContext = createContext({ setToastMessage: () => {} });

export function useToast() {
  return useContext(ToastContext);
}

export default function ToastProvider({ children }) {
  const [toasts, setToasts] = useState([]);
  const nextId = useRef(1);

  const setToastMessage = useCallback((detail, severity) => {
    const id = nextId.current++;
    setToasts((list) => [...list, { id, detail, severity, closing: false }]);
  }, []);

  const close = useCallback((id) => {
    setToasts((list) => list.map((t) => (t.id === id ? { ...t, closing: true } : t)));
    setTimeout(() => setToasts((list) => list.filter((t) => t.id !== id)), TOAST_EXIT_MS);
  }, []);

  const value = useMemo(() => ({ setToastMessage }), [setToastMessage]);

  return (
    <ToastContext.Provider value={value}>
      {children}
      {/* The stack is made afresh at the end of <body> when its first toast
          arrives, so an open dialog, which hides the rest of the page from
          assistive technology, does not silence alerts raised over it. */}
      {toasts.length > 0 &&
        createPortal(
          <div className="toast-stack">
            {toasts.map((t) => (
              <Toast key={t.id} toast={t} onClose={close} />
            ))}
          </div>,
          document.body,
        )}
    </ToastContext.Provider>
  );
}
