// The running additions: a Map from download id to DownloadEntry. A Map keeps
// the order in which ids were first put in, which is the order of the cards,
// and every change returns a copy with one entry changed.

export function newDownloadEntry(product) {
  return {
    progress: 0,
    name: product?.name ?? '',
    tag: product?.tag ?? '',
    size: product?.size ?? '',
    status: 'Initializing...',
  };
}

export function addDownload(downloading, id, product) {
  return new Map(downloading).set(id, newDownloadEntry(product));
}

// "download-progress": an unknown id still gets a card.
export function applyProgress(downloading, payload) {
  const previous = downloading.get(payload.id) ?? {};
  return new Map(downloading).set(payload.id, {
    ...previous,
    name: payload.product_name,
    tag: payload.tag,
    progress: payload.progress,
    status: payload.statusMessage,
  });
}

// "done_adding_product": the card goes, whether or not the page knew it.
export function applyDone(downloading, payload) {
  if (!downloading.has(payload.downloadId)) return downloading;
  const next = new Map(downloading);
  next.delete(payload.downloadId);
  return next;
}

// The backend sends 200 as a number; the same value as text counts too.
export function doneSeverity(status) {
  return status === 200 || status === '200' ? 'success' : 'error';
}

export function progressLabel(progress) {
  const value = Number(progress);
  return `${Number.isFinite(value) ? Math.round(value) : 0}%`;
}
