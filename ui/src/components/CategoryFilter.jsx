import { Chip, MenuItem, Select } from '@mui/material';
import { ProductTags } from '../providers/library.js';

const chipFor = (row, color) => (
  <Chip
    size="small"
    label={row.name}
    sx={{ backgroundColor: row.color, color, fontSize: '0.7rem', cursor: 'pointer' }}
  />
);

export default function CategoryFilter({ value, onChange }) {
  return (
    <Select
      variant="outlined"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      renderValue={(code) => chipFor(ProductTags.find((t) => t.code === code) ?? ProductTags[0], 'white')}
      inputProps={{ 'aria-label': 'Category' }}
      MenuProps={{
        slotProps: { paper: { sx: { backgroundColor: '#222222', backgroundImage: 'none' } } },
      }}
      sx={{
        alignSelf: 'flex-start',
        mb: 1,
        color: '#F0f0f0',
        '& .MuiSelect-icon': { color: '#F0f0f0' },
        '& .MuiOutlinedInput-notchedOutline, &:hover .MuiOutlinedInput-notchedOutline, &.Mui-focused .MuiOutlinedInput-notchedOutline':
          { border: 'none' },
      }}
    >
      {ProductTags.map((row) => (
        <MenuItem
          key={row.code}
          value={row.code}
          sx={{ '&:hover': { backgroundColor: '#818181' } }}
        >
          {chipFor(row, '#d5d5d5')}
        </MenuItem>
      ))}
    </Select>
  );
}
