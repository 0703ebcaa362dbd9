import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { startStack } from '../harness.mjs';

describe('adding products from a purchase key', () => {
  let stack;
  let page;
  before(async () => {
    stack = await startStack();
    page = stack.page;
    await stack.open('/library');
    await page.getByTestId('product-list').waitFor();
  });
  after(() => stack?.close());
  afterEach((t) => stack?.screenshotAfter('add-product', t.name));

  const keyField = () => page.getByRole('textbox', { name: 'Purchase key' });
  const lookUp = async (key) => {
    await keyField().fill(key);
    await page.getByRole('button', { name: 'Add product' }).click();
  };
  const toast = (text) => page.getByRole('alert').filter({ hasText: text });
  const folderFor = (name) => {
    const dir = path.join(stack.installRoot, name);
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  };

  test('Enter does nothing; only "+" looks the key up', async () => {
    await keyField().fill('DEMO-DRUMS');
    await keyField().press('Enter');
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await keyField().inputValue(), 'DEMO-DRUMS');
  });

  test('a key matching two products, and an unknown key, warn without a dialog', async () => {
    for (const key of ['DEMO-TWO-PRODUCTS', 'NO-SUCH-KEY']) {
      await lookUp(key);
      const warning = page.locator('[role="alert"][data-severity="warn"]').last();
      await warning.waitFor();
      assert.match(await warning.innerText(), /purchase key/i);
      await page.getByTestId('busy-overlay').waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('dialog').count(), 0);
      await warning.getByRole('button', { name: 'Close' }).click();
    }
  });

  test('"Download" without a folder warns and keeps the dialog; "Abort" clears the field', async () => {
    await lookUp('DEMO-DRUMS');
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Analog Drums SDK' }).waitFor();
    await dialog.getByRole('button', { name: 'Download' }).click();
    await toast('Select a path before installing').waitFor();
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByRole('button', { name: 'Abort' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await keyField().inputValue(), '');
  });

  // Picks the folder, presses "Download" and waits for the dialog to close.
  const startAddition = async (key, name, folder) => {
    const dir = folderFor(folder);
    await stack.setPickedFolder(dir);
    await lookUp(key);
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name }).waitFor();
    await dialog.getByRole('button', { name: 'Select Path' }).click();
    await dialog.getByTestId('chosen-folder').filter({ hasText: dir }).waitFor();
    await dialog.getByRole('button', { name: 'Download' }).click();
    await dialog.waitFor({ state: 'detached' });
    return dir;
  };

  test('key to product: the new card with its cover and a success toast', async () => {
    const dir = await startAddition('DEMO-DRUMS', 'Analog Drums SDK', 'drums');
    assert.equal(await keyField().inputValue(), '');
    await toast('Downloaded Analog Drums SDK').waitFor({ timeout: 30000 });
    assert.equal(await toast('Downloaded Analog Drums SDK').getAttribute('data-severity'), 'success');
    const product = page.getByTestId('product-card').filter({ hasText: 'Analog Drums SDK' });
    await product.waitFor();
    const cover = product.getByRole('img', { name: 'Loaded from filesystem' });
    await cover.waitFor();
    assert.match(await cover.getAttribute('src'), /^data:image\/png;base64,.{100}/);
    assert.ok(await cover.evaluate((img) => img.complete && img.naturalWidth > 0), 'the cover decodes');
    assert.equal(await page.getByTestId('download-card').count(), 0);
    assert.doesNotMatch(await page.getByTestId('product-list').innerText(), /DOWNLOADING/);
    assert.ok(fs.existsSync(path.join(dir, 'Analog Drums SDK', 'CoverImage.jpg')));
  });

  test('two additions at once: two cards in the order started, kept across screens', async () => {
    // The slow key's parts take seconds, so both cards can be seen.
    await startAddition('DEMO-SLOW', 'Cinematic Textures', 'slow-1');
    const cards = page.getByTestId('download-card');
    const first = await cards.first().getAttribute('data-download-id');
    const text = await cards.first().innerText();
    assert.match(text, /Cinematic Textures/);
    assert.match(text, /Sound Design Kit/);
    assert.match(await page.getByTestId('product-list').innerText(), /DOWNLOADING/);

    await startAddition('DEMO-SLOW', 'Cinematic Textures', 'slow-2');
    const ids = await cards.evaluateAll((els) => els.map((e) => e.dataset.downloadId));
    assert.equal(ids.length, 2);
    assert.equal(ids[0], first);
    assert.notEqual(ids[1], first);
    assert.match(await cards.nth(1).locator('[data-testid="download-percent"]').innerText(), /^\d+%$/);
    await stack.screenshot('add-product-two-running');

    // The later addition still runs after a visit to the dashboard.
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.getByRole('button', { name: 'Library' }).click();
    await page.locator(`[data-download-id="${ids[1]}"]`).waitFor({ timeout: 1000 });

    await cards.first().waitFor({ state: 'detached', timeout: 60000 });
    assert.equal(await cards.count(), 0);
    await page.getByTestId('product-card').filter({ hasText: 'Cinematic Textures' }).waitFor();
    assert.doesNotMatch(await page.getByTestId('product-list').innerText(), /DOWNLOADING/);
  });

  test('a refused key ends with an error toast and no card', async () => {
    const products = await page.getByTestId('product-card').count();
    await startAddition('DEMO-REFUSED', 'Analog Drums SDK', 'refused');
    const error = page.locator('[role="alert"][data-severity="error"]');
    await error.waitFor({ timeout: 30000 });
    assert.ok((await error.innerText()).trim().length > 0);
    await page.getByTestId('download-card').first().waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('product-card').count(), products);
  });

  test('leaving and coming back keeps the library', async () => {
    const products = await page.getByTestId('product-card').count();
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.getByRole('button', { name: 'Library' }).click();
    await page.getByTestId('product-list').waitFor();
    assert.equal(await page.getByTestId('product-card').count(), products);
  });
});
