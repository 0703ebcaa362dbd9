import { Box, Button } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import logoUrl from '../assets/ORVLogo.svg';
import { openInBrowser } from '../bridge/index.js';
import IntroLogoOverlay from '../components/IntroLogoOverlay.jsx';
import UpdateNoticeDialog from '../components/UpdateNoticeDialog.jsx';
import { useConfig } from '../providers/ConfigProvider.jsx';
import { useIntro } from '../providers/IntroProvider.jsx';

export const TILES_DELAY_MS = 1000;

const tileButton = {
  width: '100%',
  height: '100%',
  fontSize: '1rem',
  fontWeight: 'bold',
  borderRadius: '8px',
  transition: 'transform 0.3s ease, box-shadow 0.3s ease, filter 0.3s ease',
  '&:hover': {
    transform: 'scale(1.05)',
    boxShadow: '0 4px 20px rgba(0,0,0,0.3)',
    filter: 'brightness(110%)',
  },
};

function Cell({ index, children }) {
  return (
    <Box
      sx={{
        aspectRatio: '1 / 1',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        opacity: 0,
        animation: `tile-in 0.5s ease-out ${index * 0.3}s forwards`,
      }}
    >
      {children}
    </Box>
  );
}

export default function DashboardScreen() {
  const { hasPlayed } = useIntro();
  const { vendor } = useConfig();
  const navigate = useNavigate();
  // Decided on arrival: the overlay flips `hasPlayed` right after mounting.
  const playedBefore = useRef(hasPlayed).current;
  const [showTiles, setShowTiles] = useState(playedBefore);

  useEffect(() => {
    if (playedBefore) return undefined;
    const timer = setTimeout(() => setShowTiles(true), TILES_DELAY_MS);
    return () => clearTimeout(timer);
  }, [playedBefore]);

  return (
    <Box sx={{ minHeight: '100vh', background: '#111', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <IntroLogoOverlay />
      {showTiles && (
        <>
          <Box
            data-testid="dashboard-tiles"
            sx={{
              width: 400,
              display: 'grid',
              gridTemplateColumns: '1fr 1fr',
              gap: '16px',
              animation: 'grid-in 0.5s ease-out',
            }}
          >
            <Cell index={0}>
              <Button variant="contained" sx={tileButton} onClick={() => navigate('/library')}>
                Library
              </Button>
            </Cell>
            <Cell index={1}>
              <Button variant="contained" sx={tileButton} onClick={() => navigate('/free-audio-bundles')}>
                Free Audio Bundles
              </Button>
            </Cell>
            <Cell index={2}>
              <Button
                variant="contained"
                sx={tileButton}
                onClick={() => openInBrowser(vendor.shopUrl).catch(() => {})}
              >
                Shop
              </Button>
            </Cell>
            <Cell index={3}>
              <img src={logoUrl} alt="" style={{ maxWidth: '60%', maxHeight: '60%', objectFit: 'contain' }} />
            </Cell>
          </Box>
          <UpdateNoticeDialog />
        </>
      )}
    </Box>
  );
}
