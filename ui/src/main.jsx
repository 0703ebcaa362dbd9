import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { EMPTY_CONFIG, getConfig } from './bridge/index.js';
import './index.css';

// The vendor addresses come from the start-up configuration, so the page
// waits for it before the providers mount.
getConfig()
  .catch((err) => {
    console.error(err);
    return EMPTY_CONFIG;
  })
  .then((config) => {
    createRoot(document.getElementById('root')).render(<App config={config} />);
  });
