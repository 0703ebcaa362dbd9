import { Button, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { openInBrowser } from '../bridge/index.js';
import { useConfig } from '../providers/ConfigProvider.jsx';
import { useVersion } from '../providers/VersionProvider.jsx';

export default function UpdateNoticeDialog() {
  const { isLatest } = useVersion();
  const { vendor } = useConfig();
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!isLatest()) setOpen(true);
    // Asked once, when the dashboard's tiles appear.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const close = () => setOpen(false);

  return (
    <Dialog open={open} onClose={close} sx={{ '& .MuiDialog-paper': { maxWidth: 444 } }}>
      <DialogTitle>New Version Available</DialogTitle>
      <DialogContent>
        <Typography sx={{ fontSize: 14, color: 'gray' }}>
          A newer version of this app is available. Please download the latest version from our Website.
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button
          sx={{ color: 'white' }}
          onClick={() => {
            close();
            openInBrowser(vendor.shopUrl).catch(() => {});
          }}
        >
          Website
        </Button>
        <Button sx={{ color: 'white' }} onClick={close}>
          Later
        </Button>
      </DialogActions>
    </Dialog>
  );
}
