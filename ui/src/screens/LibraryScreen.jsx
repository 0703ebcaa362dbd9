import { Box, Divider, Paper } from '@mui/material';
import { useState } from 'react';
import logoUrl from '../assets/ORVLogo.svg';
import AddProductField from '../components/AddProductField.jsx';
import CategoryFilter from '../components/CategoryFilter.jsx';
import DownloadCard from '../components/DownloadCard.jsx';
import PathBreadcrumbs from '../components/PathBreadcrumbs.jsx';
import ProductCard from '../components/ProductCard.jsx';
import ProductDetails from '../components/ProductDetails.jsx';
import { useConfig } from '../providers/ConfigProvider.jsx';
import { useLibrary } from '../providers/LibraryProvider.jsx';
import { filterLibrary, joinSite } from '../providers/library.js';

export default function LibraryScreen() {
  const { library, downloading } = useLibrary();
  const { vendor } = useConfig();
  const [filter, setFilter] = useState('all');
  const [selectedKey, setSelectedKey] = useState(null);

  const selected = selectedKey != null ? Object.values(library).find((p) => p?.product_key === selectedKey) : null;

  return (
    <Paper elevation={24} square sx={{ minWidth: 900, background: '#111', display: 'flex' }}>
      <Box
        sx={{
          width: '40%',
          height: '100vh',
          boxSizing: 'border-box',
          background: '#111',
          color: 'white',
          p: 2,
          display: 'flex',
          flexDirection: 'column',
        }}
      >
        <PathBreadcrumbs />
        <AddProductField />
        <CategoryFilter value={filter} onChange={setFilter} />
        <Box
          data-testid="product-list"
          sx={{
            height: '80vh',
            flex: 'none',
            mb: 2,
            border: '2px solid black',
            overflowY: 'scroll',
            display: 'flex',
            flexDirection: 'column',
          }}
        >
          {filterLibrary(library, filter).map(([key, product]) => (
            <ProductCard key={key} product={product} onSelect={() => setSelectedKey(product.product_key)} />
          ))}
          {downloading.size > 0 && (
            <>
              <Divider sx={{ my: 1, color: 'white', '&::before, &::after': { borderColor: '#555' } }}>
                DOWNLOADING
              </Divider>
              {[...downloading].map(([id, entry]) => (
                <DownloadCard key={id} id={id} entry={entry} />
              ))}
            </>
          )}
        </Box>
      </Box>
      <Box
        sx={{
          width: '60%',
          boxSizing: 'border-box',
          background: '#111',
          color: 'white',
          p: 4,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 2,
        }}
      >
        <Box sx={{ height: '10vh', alignSelf: 'flex-end' }}>
          <a href={joinSite(vendor.siteUrl, '/shop')} target="_blank" rel="noopener noreferrer">
            <img src={logoUrl} alt="Orvane" style={{ height: '10vh', display: 'block' }} />
          </a>
        </Box>
        {selected && <ProductDetails key={selected.product_key} product={selected} />}
      </Box>
    </Paper>
  );
}
