import { createContext, useContext } from 'react';

const ConfigContext = createContext({
  transport: 'webkit',
  vendor: { productInfoUrl: '', latestVersionUrl: '', freeBundlesUrl: '', shopUrl: '', siteUrl: '' },
});

export function useConfig() {
  return useContext(ConfigContext);
}

export default function ConfigProvider({ config, children }) {
  return <ConfigContext.Provider value={config}>{children}</ConfigContext.Provider>;
}
