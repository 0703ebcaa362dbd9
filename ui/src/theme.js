import { createTheme } from '@mui/material/styles';

// The outer theme only gives the toolkit its defaults; the screens draw with
// `screenTheme`.
export const baseTheme = createTheme();

const TEXT = '#F0F0F0';

export const screenTheme = createTheme({
  spacing: 8,
  shape: { borderRadius: 4 },
  palette: {
    primary: { main: '#1976d2' },
    text: { primary: TEXT },
  },
  typography: {
    fontFamily: '"Roboto", "Helvetica", "Arial", sans-serif',
    allVariants: { color: TEXT },
    body1: { fontSize: 16, fontWeight: 400 },
    body2: { fontSize: 14 },
    h6: { fontSize: 20, fontWeight: 500 },
    button: { fontSize: 14, fontWeight: 500, textTransform: 'uppercase' },
  },
  components: {
    MuiButton: {
      styleOverrides: {
        contained: {
          backgroundColor: TEXT,
          color: '#0D0D0D',
          '&:hover': { backgroundColor: '#d8d8d8' },
        },
      },
    },
    MuiDialog: {
      defaultProps: { fullWidth: true, maxWidth: false },
      styleOverrides: {
        root: { zIndex: 1000 },
        paper: { backgroundColor: '#222222', backgroundImage: 'none', borderRadius: 10, maxWidth: 600 },
      },
    },
    MuiDialogTitle: {
      styleOverrides: { root: { fontSize: 20, fontWeight: 500, color: TEXT } },
    },
    MuiChip: {
      styleOverrides: {
        root: { fontFamily: 'Montserrat, sans-serif', fontWeight: 900 },
      },
    },
  },
});

export const confirmButton = {
  backgroundColor: '#53b64a',
  color: '#fff',
  width: 130,
  mr: 1,
  '&:hover': { backgroundColor: '#47a03f' },
};

export const cancelButton = {
  backgroundColor: '#e53e3e',
  color: '#fff',
  width: 130,
  '&:hover': { backgroundColor: '#cc3535' },
};
