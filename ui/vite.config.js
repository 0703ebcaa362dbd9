import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // The window serves the page through its own scheme at "/"; the devserver
  // serves it at "/" as well, so absolute asset paths work for both.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script and one style sheet: the embedding lists a fixed set of files.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    rolldownOptions: {
      output: {
        // The style sheet is named after the page's entry, like its script.
        assetFileNames: (asset) =>
          asset.names?.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
  },
});
