import { Breadcrumbs, Link, Typography } from '@mui/material';
import { Link as RouterLink, useLocation } from 'react-router-dom';

export function crumbsFor(pathname) {
  const segments = pathname.split('/').filter(Boolean);
  return segments.map((segment, i) => ({
    label: segment.charAt(0).toUpperCase() + segment.slice(1),
    to: `/${segments.slice(0, i + 1).join('/')}`,
    last: i === segments.length - 1,
  }));
}

export default function PathBreadcrumbs() {
  const { pathname } = useLocation();
  return (
    <Breadcrumbs
      aria-label="breadcrumb"
      separator="/"
      sx={{ mb: 2, color: 'white', '& .MuiBreadcrumbs-separator': { color: 'white' } }}
    >
      <Link
        component={RouterLink}
        to="/"
        underline="hover"
        color="primary"
        sx={{ cursor: 'pointer' }}
      >
        Dashboard
      </Link>
      {crumbsFor(pathname).map((crumb) =>
        crumb.last ? (
          <Typography key={crumb.to} sx={{ color: 'white' }}>
            {crumb.label}
          </Typography>
        ) : (
          <Link key={crumb.to} component={RouterLink} to={crumb.to} underline="hover" sx={{ color: 'white' }}>
            {crumb.label}
          </Link>
        ),
      )}
    </Breadcrumbs>
  );
}
