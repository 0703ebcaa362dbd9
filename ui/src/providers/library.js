// Pure helpers over the library answer and the folder checks.

export const ProductTags = [
  { name: 'All', code: 'all', color: '#2d2d2d' },
  { name: 'Sound Design Kit', code: 'sdk', color: '#53B6C5' },
  { name: 'Audio Plugin', code: 'plugin', color: '#53B64A' },
  { name: 'Sound Booster', code: 'booster', color: '#C55B53' },
];

export function tagFor(code) {
  return ProductTags.find((t) => t.code === code) ?? null;
}

// `get_library` answers JSON text; anything unreadable keeps the previous
// library, so the caller gets null for it.
export function parseLibrary(text) {
  try {
    const value = typeof text === 'string' ? JSON.parse(text) : text;
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export function passesFilter(product, code) {
  if (code === 'all') return true;
  return typeof product?.tag === 'string' && product.tag.includes(code);
}

export function filterLibrary(library, code) {
  return Object.entries(library).filter(([, product]) => passesFilter(product, code));
}

// A product counts as present only once a check has said so.
export function isValidIn(validity, productKey) {
  return validity[productKey] ? validity[productKey] : false;
}

export function joinSite(siteUrl, path) {
  return `${(siteUrl ?? '').replace(/\/+$/, '')}${path}`;
}

export function productInfoAddress(base, key) {
  const sep = base.includes('?') ? '&' : '?';
  return `${base}${sep}key=${encodeURIComponent(key)}`;
}
