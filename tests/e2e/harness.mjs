// Starts the real parts for one group of page tests: the demo vendor on a
// free loopback port, a fresh copy of the devserver pointed at it (so its
// library starts empty), and Debian's chromium driven by playwright-core.
// Everything is stopped again by `close()`, and by the process exit.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.join(repoRoot, 'build/test');
// Relative paths from the environment are taken from the current folder.
export const binaries = {
  devserver: path.resolve(process.env.ORVANE_DEVSERVER ?? path.join(buildDir, 'tools/devserver/orvane-devserver')),
  vendor: path.resolve(process.env.ORVANE_DEMO_VENDOR ?? path.join(buildDir, 'tools/demo-vendor/orvane-demo-vendor')),
  chromium: process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium',
};
export const screenshotDir = path.join(repoRoot, 'test-output/e2e');

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});
// A test run stopped from outside (a CTest time-out) still stops what it started.
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));

// Starts a program and resolves with the JSON object of its first line.
function startProgram(file, args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { cwd, stdio: ['ignore', 'pipe', 'inherit'] });
    running.add(child);
    child.on('exit', () => running.delete(child));
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${file} printed no address`)), 20000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${file} ended early with ${code}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      try {
        resolve({ child, info: JSON.parse(line) });
      } catch (err) {
        reject(new Error(`${file} printed ${line}: ${err.message}`));
      }
      // Later output (the backend's own lines) is read and dropped.
      lines.on('line', () => {});
    });
  });
}

function stopProgram(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const hard = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(hard);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// A small solid-colour PNG, so covers are real images the browser decodes.
export function solidPng(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).map((_, i) => [r, g, b][i % 3])]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Writes the devserver copy's config.json with the given products, each with
// a real folder holding a cover picture under `installRoot`.
function seedLibrary(serverDir, installRoot, products) {
  const library = {};
  for (const p of products) {
    const folder = path.join(installRoot, p.product_name);
    fs.mkdirSync(folder, { recursive: true });
    const cover = path.join(folder, 'CoverImage.png');
    fs.writeFileSync(cover, solidPng(64, 64, p.colour ?? [200, 80, 40]));
    library[p.product_key] = {
      install_path: folder,
      product_name: p.product_name,
      product_key: p.product_key,
      image_path: cover,
      tag: p.tag,
      size: p.size ?? '1.00 MB',
      specs: p.specs ?? '',
      description: p.description ?? '',
      release_date: p.release_date ?? '',
    };
  }
  fs.writeFileSync(path.join(serverDir, 'config.json'), JSON.stringify({ product_library: library }, null, 2));
}

export async function startStack({ latestVersion, products = [] } = {}) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-e2e-'));
  const stack = { temp, children: [] };
  try {
    const vendorArgs = ['--port', '0'];
    if (latestVersion) vendorArgs.push('--latest-version', latestVersion);
    const vendor = await startProgram(binaries.vendor, vendorArgs, temp);
    stack.children.push(vendor.child);
    const vendorUrl = vendor.info.url.replace(/\/?$/, '/');
    stack.vendorUrl = vendorUrl;
    stack.site = vendorUrl.replace(/\/$/, '');

    // A copy of the devserver in its own folder: config.json and the cover
    // store live beside the executable, so the copy starts with no library.
    const serverDir = path.join(temp, 'server');
    fs.mkdirSync(serverDir);
    const serverCopy = path.join(serverDir, path.basename(binaries.devserver));
    fs.copyFileSync(binaries.devserver, serverCopy);
    fs.chmodSync(serverCopy, 0o755);
    stack.serverDir = serverDir;
    stack.installRoot = path.join(temp, 'installs');
    fs.mkdirSync(stack.installRoot);
    if (products.length) seedLibrary(serverDir, stack.installRoot, products);
    const dev = await startProgram(
      serverCopy,
      [
        '--port', '0',
        '--product-info-url', `${vendorUrl}api/product-info`,
        '--download-info-url', `${vendorUrl}api/download-info`,
        '--latest-version-url', `${vendorUrl}api/latest-version`,
        '--free-bundles-url', `${vendorUrl}free-audio-bundles`,
        '--shop-url', `${vendorUrl}shop`,
        '--site-url', stack.site,
      ],
      serverDir,
    );
    stack.children.push(dev.child);
    stack.url = dev.info.url.replace(/\/?$/, '/');
    stack.token = dev.info.token;

    stack.context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
      executablePath: binaries.chromium,
      headless: true,
      viewport: { width: 1000, height: 600 },
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    stack.page = stack.context.pages()[0] ?? (await stack.context.newPage());
  } catch (err) {
    await closeStack(stack);
    throw err;
  }

  const headers = { 'Content-Type': 'application/json', 'X-Orvane-Token': stack.token };
  stack.post = async (route, body) => {
    const res = await fetch(new URL(route, stack.url), { method: 'POST', headers, body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`${route}: HTTP ${res.status}`);
    return res.json();
  };
  stack.ipc = async (cmd, args = {}) => {
    const answer = await stack.post('/ipc', { cmd, args });
    if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  stack.setPickedFolder = (folder) => stack.post('/test/pick-folder', { path: folder });
  stack.launched = async () => {
    const res = await fetch(new URL('/test/launched', stack.url), { headers });
    return res.json();
  };
  // Opens the page the way a user of the devserver does: its address with the token.
  stack.open = (route = '/') => stack.page.goto(`${new URL(route, stack.url)}?token=${stack.token}`);
  // Every test leaves a picture of its final screen, named after the test.
  stack.screenshotAfter = (group, testName) =>
    stack.screenshot(`${group}--${testName.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60)}`);
  stack.screenshot = async (name) => {
    fs.mkdirSync(screenshotDir, { recursive: true });
    await stack.page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
  };
  // Installs a product through the backend directly (the reply waits for the
  // whole addition), for tests about the library rather than the flow.
  stack.install = async (purchaseKey, folderName = purchaseKey) => {
    const installDir = path.join(stack.installRoot, folderName);
    fs.mkdirSync(installDir, { recursive: true });
    await stack.ipc('download_product', {
      params: { purchaseKey, downloadId: crypto.randomUUID(), installDir },
    });
    return installDir;
  };
  stack.close = () => closeStack(stack);
  return stack;
}

async function closeStack(stack) {
  await stack.context?.close().catch(() => {});
  for (const child of [...stack.children].reverse()) await stopProgram(child);
  fs.rmSync(stack.temp, { recursive: true, force: true });
}

// Polls `check` until it holds; for effects outside the page (recorded
// launches, files on disk).
export async function waitFor(check, timeout = 5000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('condition not met in time');
}
