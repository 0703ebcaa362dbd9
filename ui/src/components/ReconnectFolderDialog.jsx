import { Box, Dialog, DialogContent, DialogTitle } from '@mui/material';
import ConfirmAbortButtons from './ConfirmAbortButtons.jsx';
import FolderPickerRow from './FolderPickerRow.jsx';

export default function ReconnectFolderDialog({ open, folder, onFolder, onSetPath, onClose }) {
  return (
    <Dialog open={open} onClose={onClose}>
      <DialogTitle>Reconnect Asset Folder</DialogTitle>
      <DialogContent>
        <Box sx={{ display: 'flex', justifyContent: 'center' }}>
          <FolderPickerRow folder={folder} onChange={onFolder} />
        </Box>
        {folder && <ConfirmAbortButtons label="Set Path" onConfirm={onSetPath} onAbort={onClose} />}
      </DialogContent>
    </Dialog>
  );
}
