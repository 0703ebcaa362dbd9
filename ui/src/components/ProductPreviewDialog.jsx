import { Box, Button, Dialog, DialogContent, DialogTitle } from '@mui/material';
import { cancelButton, confirmButton } from '../theme.js';
import FolderPickerRow from './FolderPickerRow.jsx';

export default function ProductPreviewDialog({ open, product, folder, onFolder, onDownload, onAbort }) {
  return (
    <Dialog open={open} onClose={onAbort}>
      <DialogTitle>{product?.name}</DialogTitle>
      <DialogContent>
        <FolderPickerRow folder={folder} onChange={onFolder} />
        <Box>
          <Button variant="contained" sx={confirmButton} onClick={onDownload}>
            Download
          </Button>
          <Button variant="contained" sx={cancelButton} onClick={onAbort}>
            Abort
          </Button>
        </Box>
      </DialogContent>
    </Dialog>
  );
}
