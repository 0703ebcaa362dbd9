import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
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

  // An open dialog hides the rest of the page from assistive technology, but
  // toasts stand above dialogs and must still be announced as alerts (for
  // example "Select a path before installing" over the product dialog).
  const stackRef = useRef(null);
  useEffect(() => {
    const stack = stackRef.current;
    const reveal = () => stack.getAttribute('aria-hidden') && stack.removeAttribute('aria-hidden');
    const observer = new MutationObserver(reveal);
    observer.observe(stack, { attributes: true, attributeFilter: ['aria-hidden'] });
    reveal();
    return () => observer.disconnect();
  }, []);

  const value = useMemo(() => ({ setToastMessage }), [setToastMessage]);

  return (
    <ToastContext.Provider value={value}>
      {children}
      {createPortal(
        <div className="toast-stack" ref={stackRef}>
          {toasts.map((t) => (
            <Toast key={t.id} toast={t} onClose={close} />
          ))}
        </div>,
        document.body,
      )}
    </ToastContext.Provider>
  );
}
