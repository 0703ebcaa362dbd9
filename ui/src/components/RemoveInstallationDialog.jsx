import { Checkbox, Dialog, DialogContent, DialogTitle, FormControlLabel } from '@mui/material';
import ConfirmAbortButtons from './ConfirmAbortButtons.jsx';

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
        <ConfirmAbortButtons label="Delete" onConfirm={onDelete} onAbort={onClose} />
      </DialogContent>
    </Dialog>
  );
}
