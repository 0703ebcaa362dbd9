// @vitest-environment node
import http from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createVersionCheck, fetchLatestVersion } from './VersionProvider.jsx';

describe('isLatest', () => {
  it.each([
    ['1.0.0', false],
    ['1.0.1', true],
    ['0.9.0', true],
    ['1.0.0 ', true],
    ['v1.0.0', true],
  ])('answer %j shows the notice: %s', (answer, showsNotice) => {
    const check = createVersionCheck('1.0.0');
    check.setLatest(answer);
    expect(check.isLatest()).toBe(!showsNotice);
  });

  it('is asked once: every later call says latest', () => {
    const check = createVersionCheck('1.0.0');
    check.setLatest('2.0.0');
    expect(check.isLatest()).toBe(false);
    expect(check.isLatest()).toBe(true);
  });

  it('an answer after the first question changes nothing', () => {
    const check = createVersionCheck('1.0.0');
    expect(check.isLatest()).toBe(true);
    check.setLatest('2.0.0');
    expect(check.isLatest()).toBe(true);
  });
});

describe('latest-version request against a loopback server', () => {
  let server;
  let base;
  beforeAll(async () => {
    server = http.createServer((req, res) => {
      if (req.url === '/ok') res.end('{"version":"1.0.1"}');
      else if (req.url === '/broken') res.end('<html>');
      else {
        res.statusCode = 503;
        res.end('{"version":"9"}');
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  afterAll(() => new Promise((r) => server.close(r)));

  it('reads the version member', async () => {
    await expect(fetchLatestVersion(`${base}/ok`)).resolves.toBe('1.0.1');
  });

  it('fails with the status for a non-success answer', async () => {
    await expect(fetchLatestVersion(`${base}/down`)).rejects.toThrow('HTTP error! Status: 503');
  });

  it('fails for a body that is not JSON', async () => {
    await expect(fetchLatestVersion(`${base}/broken`)).rejects.toThrow();
  });
});
