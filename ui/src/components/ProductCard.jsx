import { Box, Card, Typography } from '@mui/material';
import CategoryChip from './CategoryChip.jsx';
import useCoverImage from './useCoverImage.js';

export default function ProductCard({ product, onSelect }) {
  const cover = useCoverImage(product.image_path);
  return (
    <Card
      data-testid="product-card"
      data-product-key={product.product_key}
      onClick={onSelect}
      sx={{
        backgroundColor: '#222',
        color: 'white',
        p: 1,
        m: 1,
        borderRadius: '8px',
        cursor: 'pointer',
        '&:hover': { backgroundColor: '#333' },
      }}
    >
      <Box sx={{ display: 'flex', gap: 1, mt: 1 }}>
        <Box sx={{ width: 70, flex: 'none' }}>
          {cover && <img src={cover} alt="Loaded from filesystem" style={{ width: 70, display: 'block' }} />}
        </Box>
        <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
          <Typography sx={{ fontSize: 14 }}>{product.product_name}</Typography>
          <Box sx={{ display: 'flex', justifyContent: 'flex-start', alignItems: 'center', gap: 1 }}>
            <CategoryChip tag={product.tag} />
            <Typography sx={{ fontSize: 10 }}>{product.size}</Typography>
          </Box>
        </Box>
      </Box>
    </Card>
  );
}
