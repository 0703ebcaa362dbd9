import { IconButton, TextField } from '@mui/material';
import { useState } from 'react';
import { useConfig } from '../providers/ConfigProvider.jsx';
import { useLibrary } from '../providers/LibraryProvider.jsx';
import { productInfoAddress } from '../providers/library.js';
import { useToast } from '../providers/ToastProvider.jsx';
import BusyOverlay from './BusyOverlay.jsx';
import ProductPreviewDialog from './ProductPreviewDialog.jsx';

export const LOOKUP_FAILED =
  'We could not look up that purchase key. Check your internet connection and the key, then try again.';
export const LOOKUP_NOT_ONE =
  'That purchase key did not match exactly one product. Check the key and try again.';

// Asks the product-info service about a key. Resolves to the single product,
// or to a warning text for everything else.
export async function lookUpProduct(serviceUrl, key, fetchImpl = fetch) {
  let body;
  try {
    const res = await fetchImpl(productInfoAddress(serviceUrl, key));
    if (!res.ok) return { warning: LOOKUP_FAILED };
    body = await res.json();
  } catch {
    return { warning: LOOKUP_FAILED };
  }
  const products = body?.products;
  if (!products || typeof products !== 'object') return { warning: LOOKUP_FAILED };
  const list = Object.values(products);
  if (list.length !== 1) return { warning: LOOKUP_NOT_ONE };
  return { product: list[0] };
}

function PlusIcon() {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
      <path d="M12 2v20M2 12h20" stroke="#222222" strokeWidth="2" />
    </svg>
  );
}

export default function AddProductField() {
  const { vendor } = useConfig();
  const { AddProduct } = useLibrary();
  const { setToastMessage } = useToast();
  const [key, setKey] = useState('');
  const [product, setProduct] = useState(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [folder, setFolder] = useState('');
  const [busy, setBusy] = useState(false);

  const lookUp = async () => {
    setBusy(true);
    const answer = await lookUpProduct(vendor.productInfoUrl, key);
    if (answer.product) {
      setProduct(answer.product);
      setPreviewOpen(true);
    } else {
      setToastMessage(answer.warning, 'warn');
    }
    setBusy(false);
  };

  const closePreview = () => {
    setPreviewOpen(false);
    setFolder('');
    setKey('');
  };

  const download = () => {
    if (!folder) {
      setToastMessage('Select a path before installing', 'warn');
      return;
    }
    const started = { key, product, folder };
    closePreview();
    AddProduct(started.key, started.product, started.folder);
  };

  return (
    <>
      <TextField
        fullWidth
        variant="outlined"
        placeholder="Enter your purchase key"
        value={key}
        onChange={(e) => setKey(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && e.preventDefault()}
        slotProps={{
          htmlInput: { 'aria-label': 'Purchase key', spellCheck: false },
          input: {
            endAdornment: (
              <IconButton aria-label="Add product" size="small" onClick={lookUp}>
                <PlusIcon />
              </IconButton>
            ),
          },
        }}
        sx={{
          mb: 2,
          '& .MuiOutlinedInput-root': { backgroundColor: 'white', borderRadius: '4px', color: '#111' },
          '& .MuiOutlinedInput-input': { padding: '10px 14px', color: '#111' },
          '& .MuiOutlinedInput-notchedOutline, &:hover .MuiOutlinedInput-notchedOutline, & .Mui-focused .MuiOutlinedInput-notchedOutline':
            { border: 'none' },
        }}
      />
      {busy && <BusyOverlay />}
      <ProductPreviewDialog
        open={previewOpen}
        product={product}
        folder={folder}
        onFolder={setFolder}
        onDownload={download}
        onAbort={closePreview}
      />
    </>
  );
}
