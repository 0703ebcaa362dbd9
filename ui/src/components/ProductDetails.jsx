import { Box, Button, IconButton, Typography } from '@mui/material';
import { useState } from 'react';
import { invoke, openInBrowser } from '../bridge/index.js';
import { useConfig } from '../providers/ConfigProvider.jsx';
import { useLibrary } from '../providers/LibraryProvider.jsx';
import { joinSite } from '../providers/library.js';
import CategoryChip from './CategoryChip.jsx';
import ReconnectFolderDialog from './ReconnectFolderDialog.jsx';
import RemoveInstallationDialog from './RemoveInstallationDialog.jsx';
import useCoverImage from './useCoverImage.js';

function TrashIcon() {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="#e53e3e"
        d="M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6zm2.46-7.12 1.41-1.41L12 12.59l2.12-2.12 1.41 1.41L13.41 14l2.12 2.12-1.41 1.41L12 15.41l-2.12 2.12-1.41-1.41L10.59 14zM15.5 4l-1-1h-5l-1 1H5v2h14V4z"
      />
    </svg>
  );
}

export default function ProductDetails({ product }) {
  const { IsValid, Refresh } = useLibrary();
  const { vendor } = useConfig();
  const cover = useCoverImage(product.image_path);
  const [reconnectOpen, setReconnectOpen] = useState(false);
  const [removeOpen, setRemoveOpen] = useState(false);
  const [folder, setFolder] = useState('');
  const [deleteFiles, setDeleteFiles] = useState(true);

  const closeDialogs = () => {
    setReconnectOpen(false);
    setRemoveOpen(false);
    setDeleteFiles(true);
  };

  const setPath = async () => {
    closeDialogs();
    try {
      await invoke('change_install_path', {
        params: { productKey: product.product_key, newInstallPath: folder },
      });
    } catch {
      return;
    }
    Refresh();
  };

  const remove = async () => {
    const withFiles = deleteFiles;
    closeDialogs();
    try {
      await invoke('delete_installation', {
        params: { installPath: product.install_path, product_key: product.product_key, delete_files: withFiles },
      });
    } catch {
      return;
    }
    await Refresh();
    window.location.reload();
  };

  const valid = IsValid(product.product_key);
  const textButton = { color: '#aaa' };

  return (
    <Box
      data-testid="product-details"
      sx={{
        flex: 1,
        alignSelf: 'stretch',
        background: '#111',
        color: 'white',
        borderRadius: '16px',
        p: 4,
        display: 'grid',
        gridTemplateColumns: 'repeat(12, 1fr)',
        columnGap: 4,
        alignContent: 'start',
      }}
    >
      <Box sx={{ gridColumn: 'span 4' }}>
        {cover ? (
          <img src={cover} alt="Loaded from filesystem" style={{ width: '100%', height: '100%', display: 'block' }} />
        ) : (
          <p>Loading image...</p>
        )}
      </Box>
      <Box sx={{ gridColumn: 'span 8' }}>
        <Typography variant="h6" sx={{ mb: 0.5 }}>
          {product.product_name}
        </Typography>
        <Typography sx={{ color: 'gray', fontSize: 14 }}>
          {product.size}
          {' \u00a0 • \u00a0 '}
          {product.specs}
        </Typography>
        <CategoryChip tag={product.tag} sx={{ mt: 1 }} />
        <Typography sx={{ fontSize: 14, mt: 2 }}>
          <b>Release Date:</b> {product.release_date}
        </Typography>
        <Typography variant="body2" sx={{ lineHeight: 1.6, mt: 2 }}>
          {product.description}
        </Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, mt: 3 }}>
          {valid ? (
            <Button
              variant="contained"
              onClick={() => invoke('open_folder', { path: product.install_path }).catch(() => {})}
            >
              Open
            </Button>
          ) : (
            <Button variant="contained" onClick={() => setReconnectOpen(true)}>
              Search
            </Button>
          )}
          <Button
            sx={textButton}
            onClick={() => openInBrowser(joinSite(vendor.siteUrl, '/terms-conditions')).catch(() => {})}
          >
            BULA
          </Button>
          <Button sx={textButton} onClick={() => openInBrowser(joinSite(vendor.siteUrl, '/eula')).catch(() => {})}>
            EULA
          </Button>
          <IconButton aria-label="Remove installation" onClick={() => setRemoveOpen(true)}>
            <TrashIcon />
          </IconButton>
        </Box>
      </Box>
      <ReconnectFolderDialog
        open={reconnectOpen}
        folder={folder}
        onFolder={setFolder}
        onSetPath={setPath}
        onClose={closeDialogs}
      />
      <RemoveInstallationDialog
        open={removeOpen}
        deleteFiles={deleteFiles}
        onDeleteFiles={setDeleteFiles}
        onDelete={remove}
        onClose={closeDialogs}
      />
    </Box>
  );
}
