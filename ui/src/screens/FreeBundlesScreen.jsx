import { Box, Paper } from '@mui/material';
import PathBreadcrumbs from '../components/PathBreadcrumbs.jsx';
import { useConfig } from '../providers/ConfigProvider.jsx';

export default function FreeBundlesScreen() {
  const { vendor } = useConfig();
  return (
    <Paper elevation={24} square sx={{ minWidth: 900, background: '#111' }}>
      <Box sx={{ width: '100%', minHeight: '100vh', boxSizing: 'border-box', background: '#111', color: 'white', p: 2 }}>
        <PathBreadcrumbs />
        <iframe
          title="Free Audio Bundles"
          src={vendor.freeBundlesUrl}
          width="100%"
          height="500"
          scrolling="no"
          style={{ display: 'block', width: '100%', height: 500, border: 'none', overflow: 'hidden' }}
        />
      </Box>
    </Paper>
  );
}
