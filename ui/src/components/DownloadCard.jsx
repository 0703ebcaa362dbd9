import { Box, Card, LinearProgress, Typography } from '@mui/material';
import { progressLabel } from '../providers/downloads.js';
import CategoryChip from './CategoryChip.jsx';

export default function DownloadCard({ id, entry }) {
  const value = Math.min(100, Math.max(0, Number(entry.progress) || 0));
  return (
    <Card
      data-testid="download-card"
      data-download-id={id}
      sx={{
        color: 'white',
        p: 1,
        m: 1,
        borderRadius: '8px',
        cursor: 'pointer',
        backgroundColor: '#222',
        animation: 'download-pulse 2s ease-in-out infinite',
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', mt: 1 }}>
        <Box sx={{ flex: 1, mr: 1 }}>
          <LinearProgress variant="determinate" value={value} />
        </Box>
        <Box sx={{ minWidth: 35 }}>
          <Typography data-testid="download-percent" sx={{ fontSize: 14, fontWeight: 500 }}>
            {progressLabel(entry.progress)}
          </Typography>
        </Box>
      </Box>
      <Box sx={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
          <Typography sx={{ fontSize: 14 }}>{entry.name}</Typography>
          <CategoryChip tag={entry.tag} />
        </Box>
        <Typography data-testid="download-status" sx={{ fontSize: 14, fontWeight: 500 }}>
          {entry.status}
        </Typography>
      </Box>
    </Card>
  );
}
