import { Chip } from '@mui/material';
import { tagFor } from '../providers/library.js';

// A tag outside the category table gets a chip with no label in the
// toolkit's default colour.
export default function CategoryChip({ tag, sx }) {
  const row = tagFor(tag);
  return (
    <Chip
      size="small"
      label={row ? row.name : ''}
      sx={{
        color: 'white',
        fontSize: '0.7rem',
        ...(row ? { backgroundColor: row.color } : {}),
        ...sx,
      }}
    />
  );
}
