import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { startStack, waitFor } from '../harness.mjs';

describe('library view and product details', () => {
  let stack;
  let page;
  const installed = {};
  before(async () => {
    // The library is written beside the devserver before it starts, with real
    // product folders and covers: these tests are about the view.
    const products = [
      {
        product_key: 'analog-drums-sdk', product_name: 'Analog Drums SDK', tag: 'sdk', release_date: '2024-03-14',
        description: 'Punchy analog drum hits recorded through a vintage console.', specs: '24-bit WAV', colour: [200, 60, 40],
      },
      {
        product_key: 'tape-saturator', product_name: 'Tape Saturator', tag: 'plugin', release_date: '2024-06-01',
        description: 'Warm tape saturation.', specs: 'VST3 / AU', colour: [40, 160, 60],
      },
      {
        product_key: 'vocal-chain-booster', product_name: 'Vocal Chain Booster', tag: 'booster', release_date: '2022-09-20',
        description: 'A ready vocal chain.', specs: 'Preset chain', colour: [60, 80, 200],
      },
    ];
    stack = await startStack({ products });
    page = stack.page;
    for (const p of products) installed[p.product_name] = path.join(stack.installRoot, p.product_name);
    await stack.open('/library');
    await page.getByTestId('product-card').nth(2).waitFor();
  });
  after(() => stack?.close());
  afterEach((t) => stack?.screenshotAfter('library', t.name));

  const card = (name) => page.getByTestId('product-card').filter({ hasText: name });
  const details = () => page.getByTestId('product-details');
  // The library has no defined order, so the list is compared as a set.
  const names = async () =>
    (await page.getByTestId('product-card').allInnerTexts()).map((t) => t.split('\n')[0].trim()).sort();
  const launchedSince = async (count) => (await stack.launched()).slice(count);

  test('nothing is selected at first; the filter shows one category or all', async () => {
    assert.equal(await details().count(), 0);
    assert.deepEqual(await names(), ['Analog Drums SDK', 'Tape Saturator', 'Vocal Chain Booster']);
    for (const [entry, expected] of [
      ['Audio Plugin', ['Tape Saturator']],
      ['Sound Booster', ['Vocal Chain Booster']],
      ['All', ['Analog Drums SDK', 'Tape Saturator', 'Vocal Chain Booster']],
    ]) {
      await page.getByRole('combobox', { name: 'Category' }).click();
      await page.getByRole('option', { name: entry }).click();
      await page.getByRole('listbox').waitFor({ state: 'detached' });
      assert.deepEqual(await names(), expected, entry);
      if (entry === 'Audio Plugin') await stack.screenshot('library-filter-plugin');
    }
  });

  test('right after a reload the details offer "Search", then "Open" once the folder is checked', async () => {
    await page.reload();
    await card('Analog Drums SDK').click();
    const panel = details();
    await panel.getByRole('heading', { name: 'Analog Drums SDK' }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Search' }).count(), 1);
    await panel.getByRole('button', { name: 'Open' }).waitFor({ timeout: 3500 });
    const text = await panel.innerText();
    assert.match(text, /Release Date: 2024-03-14/);
    assert.match(text, /Punchy analog drum hits/);
    assert.match(text, /1\.00 MB\s+•\s+24-bit WAV/);
    const cover = panel.getByRole('img', { name: 'Loaded from filesystem' });
    await cover.waitFor();
    assert.ok(await cover.evaluate((img) => img.complete && img.naturalWidth > 0), 'the cover decodes');
  });

  test('another card shows the other product', async () => {
    await card('Tape Saturator').click();
    await details().getByRole('heading', { name: 'Tape Saturator' }).waitFor();
    assert.match(await details().innerText(), /Release Date: 2024-06-01/);
    await details().getByRole('img', { name: 'Loaded from filesystem' }).waitFor();
  });

  test('"Open", "BULA" and "EULA" are handed to the system', async () => {
    const before = (await stack.launched()).length;
    await details().getByRole('button', { name: 'Open' }).click();
    await details().getByRole('button', { name: 'BULA' }).click();
    await details().getByRole('button', { name: 'EULA' }).click();
    await waitFor(async () => (await launchedSince(before)).length === 3);
    assert.deepEqual(await launchedSince(before), [
      { kind: 'open_folder', path: installed['Tape Saturator'] },
      { kind: 'shell_open', path: `${stack.site}/terms-conditions` },
      { kind: 'shell_open', path: `${stack.site}/eula` },
    ]);
  });

  test('a folder moved away on disk turns "Open" into "Search"; reconnecting brings "Open" back', async () => {
    const original = installed['Tape Saturator'];
    const moved = path.join(stack.installRoot, 'moved', 'Tape Saturator');
    fs.mkdirSync(path.dirname(moved), { recursive: true });
    fs.renameSync(original, moved);
    const panel = details();
    await panel.getByRole('button', { name: 'Search' }).waitFor({ timeout: 3500 });

    await panel.getByRole('button', { name: 'Search' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Reconnect Asset Folder' }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Set Path' }).count(), 0, 'no buttons before a folder');
    await stack.setPickedFolder(moved);
    await dialog.getByRole('button', { name: 'Select Path' }).click();
    await dialog.getByTestId('chosen-folder').filter({ hasText: moved }).waitFor();
    await stack.screenshot('library-reconnect');
    await dialog.getByRole('button', { name: 'Set Path' }).click();
    await dialog.waitFor({ state: 'detached' });
    await panel.getByRole('button', { name: 'Open' }).waitFor({ timeout: 3500 });

    const before = (await stack.launched()).length;
    await panel.getByRole('button', { name: 'Open' }).click();
    await waitFor(async () => (await launchedSince(before)).length === 1);
    assert.deepEqual(await launchedSince(before), [{ kind: 'open_folder', path: moved }]);
    installed['Tape Saturator'] = moved;
  });

  test('"Abort" in the reconnect dialog keeps the chosen folder for next time', async () => {
    // Trigger "Search" again by moving the folder once more.
    const current = installed['Tape Saturator'];
    const elsewhere = path.join(stack.installRoot, 'elsewhere');
    fs.renameSync(current, elsewhere);
    const panel = details();
    await panel.getByRole('button', { name: 'Search' }).click({ timeout: 3500 });
    const dialog = page.getByRole('dialog');
    await stack.setPickedFolder(elsewhere);
    await dialog.getByRole('button', { name: 'Select Path' }).click();
    await dialog.getByRole('button', { name: 'Abort' }).click();
    await dialog.waitFor({ state: 'detached' });
    await panel.getByRole('button', { name: 'Search' }).click();
    await dialog.getByTestId('chosen-folder').filter({ hasText: elsewhere }).waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Set Path' }).count(), 1);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    fs.renameSync(elsewhere, current);
  });

  test('removing without files keeps the folder; the page reloads on "/library"', async () => {
    await card('Analog Drums SDK').click();
    await details().getByRole('button', { name: 'Remove installation' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Remove Installation' }).waitFor();
    const box = dialog.getByRole('checkbox', { name: 'Delete the referenced Folder' });
    assert.equal(await box.isChecked(), true);
    await box.uncheck();
    await stack.screenshot('library-remove-dialog');
    const reloaded = page.waitForEvent('load');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await reloaded;
    assert.equal(new URL(page.url()).pathname, '/library');
    await card('Tape Saturator').waitFor();
    assert.equal(await card('Analog Drums SDK').count(), 0);
    assert.equal(await details().count(), 0, 'nothing selected after the reload');
    assert.ok(fs.existsSync(installed['Analog Drums SDK']), 'folder kept');
  });

  test('removing with files deletes the folder', async () => {
    await card('Vocal Chain Booster').click();
    await details().getByRole('button', { name: 'Remove installation' }).click();
    const dialog = page.getByRole('dialog');
    const reloaded = page.waitForEvent('load');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await reloaded;
    await card('Tape Saturator').waitFor();
    assert.deepEqual(await names(), ['Tape Saturator']);
    await waitFor(() => !fs.existsSync(installed['Vocal Chain Booster']));
  });
});
