import { createContext, useContext, useMemo, useState } from 'react';

const IntroContext = createContext({ hasPlayed: false, setHasPlayed: () => {} });

export function useIntro() {
  return useContext(IntroContext);
}

// Remembers whether the intro has been shown since the page loaded.
export default function IntroProvider({ children }) {
  const [hasPlayed, setHasPlayed] = useState(false);
  const value = useMemo(() => ({ hasPlayed, setHasPlayed }), [hasPlayed]);
  return <IntroContext.Provider value={value}>{children}</IntroContext.Provider>;
}
