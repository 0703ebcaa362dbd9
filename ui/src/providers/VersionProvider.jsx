import { createContext, useContext, useEffect, useMemo } from 'react';
import { useConfig } from './ConfigProvider.jsx';

export const BuiltInVersion = '1.0.0';

// The first question answers whether the page is current; every later one
// says yes, so the notice shows at most once per page load.
export function createVersionCheck(builtIn = BuiltInVersion) {
  let latest = builtIn;
  let asked = false;
  return {
    setLatest(version) {
      latest = version;
    },
    isLatest() {
      if (asked) return true;
      asked = true;
      return builtIn === latest;
    },
  };
}

export async function fetchLatestVersion(url, fetchImpl = fetch) {
  const res = await fetchImpl(url);
  if (!res.ok) throw new Error(`HTTP error! Status: ${res.status}`);
  const body = await res.json();
  return body.version;
}

const VersionContext = createContext({ isLatest: () => true });

export function useVersion() {
  return useContext(VersionContext);
}

export default function VersionProvider({ children }) {
  const { vendor } = useConfig();
  const check = useMemo(() => createVersionCheck(), []);

  useEffect(() => {
    if (!vendor.latestVersionUrl) return;
    fetchLatestVersion(vendor.latestVersionUrl)
      .then((version) => check.setLatest(version))
      .catch((err) => console.error(err));
  }, [check, vendor.latestVersionUrl]);

  const value = useMemo(() => ({ isLatest: () => check.isLatest() }), [check]);
  return <VersionContext.Provider value={value}>{children}</VersionContext.Provider>;
}
