import { Box, Button, Dialog, DialogContent, DialogTitle } from '@mui/material';
import { cancelButton, confirmButton } from '../theme.js';
import FolderPickerRow from './FolderPickerRow.jsx';

export default function ReconnectFolderDialog({ open, folder, onFolder, onSetPath, onClose }) {
  return (
    <Dialog open={open} onClose={onClose}>
      <DialogTitle>Reconnect Asset Folder</DialogTitle>
      <DialogContent>
        <Box sx={{ display: 'flex', justifyContent: 'center' }}>
          <FolderPickerRow folder={folder} onChange={onFolder} />
        </Box>
        {folder && (
          <Box>
            <Button variant="contained" sx={confirmButton} onClick={onSetPath}>
              Set Path
            </Button>
            <Button variant="contained" sx={cancelButton} onClick={onClose}>
              Abort
            </Button>
          </Box>
        )}
      </DialogContent>
    </Dialog>
  );
}
