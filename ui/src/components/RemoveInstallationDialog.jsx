import { Box, Button, Checkbox, Dialog, DialogContent, DialogTitle, FormControlLabel } from '@mui/material';
import { cancelButton, confirmButton } from '../theme.js';

export default function RemoveInstallationDialog({ open, deleteFiles, onDeleteFiles, onDelete, onClose }) {
  return (
    <Dialog open={open} onClose={onClose}>
      <DialogTitle>Remove Installation</DialogTitle>
      <DialogContent>
        <FormControlLabel
          sx={{ color: '#F0F0F0', display: 'flex', mb: 1 }}
          control={
            <Checkbox
              checked={deleteFiles}
              onChange={(e) => onDeleteFiles(e.target.checked)}
              sx={{ color: '#F0F0F0' }}
            />
          }
          label="Delete the referenced Folder"
        />
        <Box>
          <Button variant="contained" sx={confirmButton} onClick={onDelete}>
            Delete
          </Button>
          <Button variant="contained" sx={cancelButton} onClick={onClose}>
            Abort
          </Button>
        </Box>
      </DialogContent>
    </Dialog>
  );
}
