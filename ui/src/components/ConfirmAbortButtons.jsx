import { Box, Button } from '@mui/material';
import { cancelButton, confirmButton } from '../theme.js';

// The green confirm button and the red "Abort" beside it, shared by the dialogs.
export default function ConfirmAbortButtons({ label, onConfirm, onAbort }) {
  return (
    <Box>
      <Button variant="contained" sx={confirmButton} onClick={onConfirm}>
        {label}
      </Button>
      <Button variant="contained" sx={cancelButton} onClick={onAbort}>
        Abort
      </Button>
    </Box>
  );
}
