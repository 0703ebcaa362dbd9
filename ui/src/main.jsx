import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { getConfig } from './bridge/index.js';
import './index.css';

const FALLBACK = {
  transport: 'webkit',
  vendor: { productInfoUrl: '', latestVersionUrl: '', freeBundlesUrl: '', shopUrl: '', siteUrl: '' },
};

// The vendor addresses come from the start-up configuration, so the page
// waits for it before the providers mount.
getConfig()
  .catch((err) => {
    console.error(err);
    return FALLBACK;
  })
  .then((config) => {
    createRoot(document.getElementById('root')).render(<App config={config} />);
  });
