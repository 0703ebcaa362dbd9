import { useEffect, useState } from 'react';
import { invoke } from '../bridge/index.js';

// Reads a cover through the backend whenever the shown product changes.
// The answer is always shown as PNG data, whatever the file's real type.
export default function useCoverImage(imagePath) {
  const [src, setSrc] = useState(null);
  useEffect(() => {
    let current = true;
    setSrc(null);
    invoke('read_image_file', { path: imagePath })
      .then((base64) => current && setSrc(`data:image/png;base64,${base64}`))
      .catch((err) => console.error('Failed to load image:', err));
    return () => {
      current = false;
    };
  }, [imagePath]);
  return src;
}
