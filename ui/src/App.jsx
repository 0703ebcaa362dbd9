import { ThemeProvider } from '@mui/material/styles';
import { BrowserRouter, Route, Routes } from 'react-router-dom';
import ConfigProvider from './providers/ConfigProvider.jsx';
import IntroProvider from './providers/IntroProvider.jsx';
import LibraryProvider from './providers/LibraryProvider.jsx';
import ToastProvider from './providers/ToastProvider.jsx';
import VersionProvider from './providers/VersionProvider.jsx';
import DashboardScreen from './screens/DashboardScreen.jsx';
import FreeBundlesScreen from './screens/FreeBundlesScreen.jsx';
import LibraryScreen from './screens/LibraryScreen.jsx';
import { baseTheme, screenTheme } from './theme.js';

export default function App({ config }) {
  return (
    <ConfigProvider config={config}>
      <ThemeProvider theme={baseTheme}>
        <ToastProvider>
          <LibraryProvider>
            <ThemeProvider theme={screenTheme}>
              <VersionProvider>
                <IntroProvider>
                  <BrowserRouter>
                    <Routes>
                      <Route path="/" element={<DashboardScreen />} />
                      <Route path="/library" element={<LibraryScreen />} />
                      <Route path="/free-audio-bundles" element={<FreeBundlesScreen />} />
                      <Route path="*" element={null} />
                    </Routes>
                  </BrowserRouter>
                </IntroProvider>
              </VersionProvider>
            </ThemeProvider>
          </LibraryProvider>
        </ToastProvider>
      </ThemeProvider>
    </ConfigProvider>
  );
}
