import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listenEvent } from '../bridge/index.js';
import { useToast } from './ToastProvider.jsx';
import { addDownload, applyDone, applyProgress, doneSeverity } from './downloads.js';
import { isValidIn, parseLibrary } from './library.js';

export const FOLDER_CHECK_MS = 2000;

const LibraryContext = createContext(null);

// One object for the life of the page: the effects below depend on it.
const pageBridge = { invoke, listenEvent };

export function useLibrary() {
  return useContext(LibraryContext);
}

// Page-wide library state: it sits above the router, so the library, the
// running additions and the event subscriptions outlive every screen.
export default function LibraryProvider({ children, bridge = pageBridge }) {
  const { setToastMessage } = useToast();
  const [library, setLibrary] = useState({});
  const [downloading, setDownloading] = useState(() => new Map());
  const [validity, setValidity] = useState({});
  const libraryRef = useRef(library);
  libraryRef.current = library;

  // Library reads run as backend tasks and may answer out of order; only the
  // answer to the latest read may replace the library, or an older snapshot
  // could hide a product that was just added.
  const readSeq = useRef(0);
  const Refresh = useCallback(async () => {
    const seq = ++readSeq.current;
    try {
      const parsed = parseLibrary(await bridge.invoke('get_library', {}));
      if (parsed && seq === readSeq.current) setLibrary(parsed);
    } catch (err) {
      console.error('Failed to read the library:', err);
    }
  }, [bridge]);

  const IsValid = useCallback((productKey) => isValidIn(validity, productKey), [validity]);

  const AddProduct = useCallback(
    (purchaseKey, product, installDir) => {
      const downloadId = crypto.randomUUID();
      setDownloading((map) => addDownload(map, downloadId, product));
      // The outcome arrives as "done_adding_product"; the reply is ignored.
      bridge
        .invoke('download_product', { params: { purchaseKey, downloadId, installDir } })
        .catch(() => {});
      return downloadId;
    },
    [bridge],
  );

  // Library read and event subscriptions, once per mount.
  useEffect(() => {
    let active = true;
    const unlisteners = [];
    Refresh();

    const subscribe = (name, handler) =>
      bridge
        .listenEvent(name, ({ payload }) => active && handler(payload ?? {}))
        .then((unlisten) => {
          if (active) unlisteners.push(unlisten);
          else unlisten().catch(() => {});
        })
        .catch((err) => console.error(`Failed to subscribe to ${name}:`, err));

    subscribe('download-progress', (payload) => {
      setDownloading((map) => applyProgress(map, payload));
    });
    subscribe('done_adding_product', (payload) => {
      setDownloading((map) => applyDone(map, payload));
      Refresh();
      setToastMessage(payload.message, doneSeverity(payload.status));
    });

    return () => {
      active = false;
      for (const unlisten of unlisteners) unlisten().catch(() => {});
    };
  }, [bridge, Refresh, setToastMessage]);

  // Folder checks: every product of the current library, all at once.
  useEffect(() => {
    const timer = setInterval(() => {
      for (const product of Object.values(libraryRef.current)) {
        const key = product?.product_key;
        bridge
          .invoke('validate_path', { path: product?.install_path })
          .then((answer) => setValidity((v) => ({ ...v, [key]: answer })))
          .catch(() => {});
      }
    }, FOLDER_CHECK_MS);
    return () => clearInterval(timer);
  }, [bridge]);

  const value = useMemo(
    () => ({ library, downloading, FolderValidity: validity, AddProduct, IsValid, Refresh }),
    [library, downloading, validity, AddProduct, IsValid, Refresh],
  );

  return <LibraryContext.Provider value={value}>{children}</LibraryContext.Provider>;
}
