import { createContext, useContext } from 'react';
import { EMPTY_CONFIG } from '../bridge/index.js';

const ConfigContext = createContext(EMPTY_CONFIG);

export function useConfig() {
  return useContext(ConfigContext);
}

export default function ConfigProvider({ config, children }) {
  return <ConfigContext.Provider value={config}>{children}</ConfigContext.Provider>;
}
