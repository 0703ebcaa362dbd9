import { describe, expect, it } from 'vitest';
import { addDownload, applyDone, applyProgress, doneSeverity, progressLabel } from './downloads.js';

const product = (name, tag = 'sdk') => ({ name, tag, size: '1.00 GB' });
const progress = (id, pct, extra = {}) => ({
  id,
  progress: pct,
  product_name: `P-${id}`,
  tag: 'plugin',
  statusMessage: `at ${pct}`,
  status: 200,
  ...extra,
});

describe('running additions', () => {
  it('starts a card as Initializing at 0 with the looked-up product', () => {
    const map = addDownload(new Map(), 'a', product('Kit A'));
    expect(map.get('a')).toEqual({ progress: 0, name: 'Kit A', tag: 'sdk', size: '1.00 GB', status: 'Initializing...' });
  });

  it('keeps interleaved additions apart and in the order started', () => {
    let map = new Map();
    map = addDownload(map, 'a', product('A'));
    map = addDownload(map, 'b', product('B'));
    map = applyProgress(map, progress('b', 10));
    map = applyProgress(map, progress('a', 50));
    map = applyProgress(map, progress('b', 60));
    expect([...map.keys()]).toEqual(['a', 'b']);
    expect(map.get('a')).toMatchObject({ progress: 50, status: 'at 50', size: '1.00 GB' });
    expect(map.get('b')).toMatchObject({ progress: 60, status: 'at 60', name: 'P-b', tag: 'plugin' });
  });

  it('never changes the map it was given', () => {
    const before = addDownload(new Map(), 'a', product('A'));
    const after = applyProgress(before, progress('a', 40));
    expect(before.get('a').progress).toBe(0);
    expect(after).not.toBe(before);
  });

  it('makes a card for an id it did not start, after the known ones', () => {
    let map = addDownload(new Map(), 'a', product('A'));
    map = applyProgress(map, progress('stranger', 5));
    expect([...map.keys()]).toEqual(['a', 'stranger']);
    expect(map.get('stranger')).toMatchObject({ name: 'P-stranger', progress: 5, status: 'at 5' });
  });

  it('removes only the finished addition; an unknown id changes nothing', () => {
    let map = addDownload(addDownload(new Map(), 'a', product('A')), 'b', product('B'));
    map = applyDone(map, { downloadId: 'a', status: 200, message: 'Downloaded A' });
    expect([...map.keys()]).toEqual(['b']);
    expect(applyDone(map, { downloadId: 'nope', status: 400 })).toBe(map);
  });

  it.each([
    [200, 'success'],
    ['200', 'success'],
    [400, 'error'],
    ['400', 'error'],
    [201, 'error'],
    [undefined, 'error'],
    [null, 'error'],
  ])('done status %j gives a %s toast', (status, severity) => {
    expect(doneSeverity(status)).toBe(severity);
  });

  it.each([
    [37.6, '38%'],
    [0, '0%'],
    [99.4, '99%'],
    [100, '100%'],
    [12.5, '13%'],
    [undefined, '0%'],
  ])('progress %j is labelled %s', (value, label) => {
    expect(progressLabel(value)).toBe(label);
  });
});
