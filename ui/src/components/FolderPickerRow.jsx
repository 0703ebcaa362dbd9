import { Box, Button, Typography } from '@mui/material';
import { pickFolder } from '../bridge/index.js';

// "Select Path" and the chosen folder beside it; a cancelled picker keeps
// the folder chosen before.
export default function FolderPickerRow({ folder, onChange }) {
  const choose = async () => {
    try {
      const chosen = await pickFolder();
      if (chosen) onChange(chosen);
    } catch (err) {
      console.error('Folder picker failed:', err);
    }
  };
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, my: 2 }}>
      <Button variant="contained" sx={{ width: 130, flex: 'none' }} onClick={choose}>
        Select Path
      </Button>
      <Typography data-testid="chosen-folder" sx={{ overflowWrap: 'anywhere' }}>
        {folder}
      </Typography>
    </Box>
  );
}
