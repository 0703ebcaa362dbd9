import { describe, expect, it } from 'vitest';
import { filterLibrary, isValidIn, joinSite, parseLibrary, productInfoAddress, tagFor } from './library.js';

const library = {
  k1: { product_key: 'k1', tag: 'sdk' },
  k2: { product_key: 'k2', tag: 'plugin' },
  k3: { product_key: 'k3' },
  k4: { product_key: 'k4', tag: 'plugin,booster' },
  k5: { product_key: 'k5', tag: 'mystery' },
};

describe('library filter', () => {
  it.each([
    ['all', ['k1', 'k2', 'k3', 'k4', 'k5']],
    ['sdk', ['k1']],
    ['plugin', ['k2', 'k4']],
    ['booster', ['k4']],
  ])('"%s" keeps %j in library order', (code, keys) => {
    expect(filterLibrary(library, code).map(([k]) => k)).toEqual(keys);
  });

  it('knows the four categories and nothing else', () => {
    expect(tagFor('plugin')).toMatchObject({ name: 'Audio Plugin', color: '#53B64A' });
    expect(tagFor('mystery')).toBeNull();
    expect(tagFor(undefined)).toBeNull();
  });
});

describe('folder validity', () => {
  it.each([
    [{}, false],
    [{ k1: false }, false],
    [{ k1: null }, false],
    [{ k1: true }, true],
    [{ k2: true }, false],
  ])('stored %j makes k1 valid: %s', (validity, expected) => {
    expect(isValidIn(validity, 'k1')).toBe(expected);
  });
});

describe('library answer', () => {
  it.each([
    ['{"a":{"product_key":"a"}}', { a: { product_key: 'a' } }],
    ['{}', {}],
    ['not json', null],
    ['[1,2]', null],
    ['null', null],
    ['"text"', null],
  ])('%j parses to %j', (text, expected) => {
    expect(parseLibrary(text)).toEqual(expected);
  });
});

describe('vendor addresses', () => {
  it('sends the key exactly as typed, percent-encoded', () => {
    expect(productInfoAddress('https://v.test/info', ' a b&c ')).toBe('https://v.test/info?key=%20a%20b%26c%20');
    expect(productInfoAddress('https://v.test/info?x=1', '')).toBe('https://v.test/info?x=1&key=');
  });

  it('joins site pages with one slash', () => {
    expect(joinSite('https://site.test/', '/eula')).toBe('https://site.test/eula');
    expect(joinSite('https://site.test', '/shop')).toBe('https://site.test/shop');
  });
});
