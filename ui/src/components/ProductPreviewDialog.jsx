import { Dialog, DialogContent, DialogTitle } from '@mui/material';
import ConfirmAbortButtons from './ConfirmAbortButtons.jsx';
import FolderPickerRow from './FolderPickerRow.jsx';

export default function ProductPreviewDialog({ open, product, folder, onFolder, onDownload, onAbort }) {
  return (
    <Dialog open={open} onClose={onAbort}>
      <DialogTitle>{product?.name}</DialogTitle>
      <DialogContent>
        <FolderPickerRow folder={folder} onChange={onFolder} />
        <ConfirmAbortButtons label="Download" onConfirm={onDownload} onAbort={onAbort} />
      </DialogContent>
    </Dialog>
  );
}
