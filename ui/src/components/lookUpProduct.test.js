// @vitest-environment node
import http from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LOOKUP_FAILED, LOOKUP_NOT_ONE, lookUpProduct } from './AddProductField.jsx';

// A product-info service on loopback: the key picks the answer.
const answers = {
  one: [200, '{"products":{"p1":{"name":"Kit","tag":"sdk","size":"1 GB"}}}'],
  two: [200, '{"products":{"p1":{"name":"A"},"p2":{"name":"B"}}}'],
  none: [200, '{"products":{}}'],
  missing: [200, '{"items":{}}'],
  html: [200, '<html>'],
  gone: [404, '{"products":{"p1":{"name":"A"}}}'],
};

describe('product lookup', () => {
  let server;
  let base;
  const seen = [];
  beforeAll(async () => {
    server = http.createServer((req, res) => {
      const key = new URL(req.url, 'http://x').searchParams.get('key');
      seen.push(req.url);
      const [status, body] = answers[key] ?? [200, '{"products":{}}'];
      res.statusCode = status;
      res.end(body);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}/`;
  });
  afterAll(() => new Promise((r) => server.close(r)));

  it('gives the single product', async () => {
    await expect(lookUpProduct(base, 'one')).resolves.toEqual({
      product: { name: 'Kit', tag: 'sdk', size: '1 GB' },
    });
  });

  it.each([
    ['two', LOOKUP_NOT_ONE],
    ['none', LOOKUP_NOT_ONE],
    ['missing', LOOKUP_FAILED],
    ['html', LOOKUP_FAILED],
    ['gone', LOOKUP_FAILED],
  ])('key %s warns', async (key, warning) => {
    await expect(lookUpProduct(base, key)).resolves.toEqual({ warning });
  });

  it('warns when the service cannot be reached', async () => {
    const closed = http.createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${closed.address().port}/`;
    await new Promise((r) => closed.close(r));
    await expect(lookUpProduct(url, 'one')).resolves.toEqual({ warning: LOOKUP_FAILED });
  });

  it('sends empty and padded keys as typed', async () => {
    seen.length = 0;
    await lookUpProduct(base, '');
    await lookUpProduct(base, '  one ');
    expect(seen).toEqual(['/?key=', '/?key=%20%20one%20']);
  });
});
