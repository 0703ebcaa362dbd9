import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import { startStack, waitFor } from '../harness.mjs';

describe('dashboard, navigation and vendor pages (vendor says 1.0.0)', () => {
  let stack;
  let page;
  before(async () => {
    stack = await startStack({ latestVersion: '1.0.0' });
    page = stack.page;
  });
  after(() => stack?.close());
  afterEach((t) => stack?.screenshotAfter('dashboard', t.name));

  test('first visit: tiles under the overlay at about 1 s, fade from about 1.25 s, gone at about 2.25 s', async () => {
    await page.addInitScript(recordIntroTimes);
    await stack.open('/');
    const overlay = page.getByTestId('intro-overlay');
    await page.waitForSelector('[data-testid="intro-overlay"][data-phase="gone"]', { state: 'attached' });
    const t = await page.evaluate(() => window.__introTimes);
    // Ordered as the intro is, with the holds it has; upper bounds are left
    // to the machine's load.
    assert.ok(t.tiles - t.overlay >= 950, JSON.stringify(t));
    assert.ok(t.fading - t.overlay >= 1200 && t.fading > t.tiles, JSON.stringify(t));
    assert.ok(t.gone - t.fading >= 950, JSON.stringify(t));
    assert.equal(await overlay.isVisible(), false);
    for (const label of ['Library', 'Free Audio Bundles', 'Shop']) {
      await page.getByRole('button', { name: label }).waitFor();
    }
    // No update notice when the vendor's version equals the page's.
    await page.waitForTimeout(500);
    assert.equal(await page.getByText('New Version Available').count(), 0);
  });

  test('"Shop" opens the shop page in the browser', async () => {
    await page.getByRole('button', { name: 'Shop' }).click();
    await waitFor(async () => (await stack.launched()).some((l) => l.kind === 'shell_open' && l.path === `${stack.vendorUrl}shop`));
  });

  test('free bundles: breadcrumbs and a 500 px frame of the vendor page', async () => {
    await page.getByRole('button', { name: 'Free Audio Bundles' }).click();
    await page.waitForURL(/\/free-audio-bundles$/);
    const trail = page.getByRole('navigation', { name: 'breadcrumb' });
    assert.equal((await trail.innerText()).replace(/\s+/g, ' ').trim(), 'Dashboard / Free-audio-bundles');
    const frame = page.locator('iframe');
    assert.equal(await frame.getAttribute('src'), `${stack.vendorUrl}free-audio-bundles`);
    assert.equal((await frame.boundingBox()).height, 500);
    await page.setViewportSize({ width: 1000, height: 900 });
    assert.equal((await frame.boundingBox()).height, 500, 'frame height does not follow the window');
    await page.setViewportSize({ width: 1000, height: 600 });
    const body = await page.frameLocator('iframe').locator('body').innerText();
    assert.ok(body.length > 0, 'the vendor page loaded in the frame');
  });

  test('a reload on the free-bundles route shows the page again', async () => {
    await page.reload();
    await page.locator('iframe').waitFor();
  });

  test('after that reload the dashboard plays the whole intro again', async () => {
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.waitForURL(/\/$/);
    assert.equal(await page.getByTestId('dashboard-tiles').count(), 0, 'tiles wait for the intro');
    assert.equal(await page.getByTestId('intro-overlay').getAttribute('data-phase'), 'shown');
    await page.waitForSelector('[data-testid="intro-overlay"][data-phase="gone"]', { state: 'attached' });
  });

  test('later visits: tiles at once, the dark layer only fades', async () => {
    await page.getByRole('button', { name: 'Library' }).click();
    await page.waitForURL(/\/library$/);
    const trail = page.getByRole('navigation', { name: 'breadcrumb' });
    assert.equal((await trail.innerText()).replace(/\s+/g, ' ').trim(), 'Dashboard / Library');
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.waitForURL(/\/$/);
    assert.equal(await page.getByTestId('dashboard-tiles').count(), 1, 'tiles are there immediately');
    assert.equal(await page.getByTestId('intro-overlay').getAttribute('data-phase'), 'fading');
    await page.waitForSelector('[data-testid="intro-overlay"][data-phase="gone"]', { state: 'attached' });
  });

  test('the logo animation plays again when the pointer enters it', async () => {
    await page.goto(new URL('/', page.url()).href);
    const logo = page.getByTestId('intro-logo');
    await logo.waitFor();
    assert.equal(await logo.getAttribute('data-round'), '0');
    await logo.hover();
    await page.waitForSelector('[data-testid="intro-logo"][data-round="1"]', { state: 'attached' });
    await page.waitForSelector('[data-testid="intro-overlay"][data-phase="gone"]', { state: 'attached' });
  });

  test('narrow window: the library scrolls sideways instead of squeezing', async () => {
    await page.getByRole('button', { name: 'Library' }).click();
    await page.getByTestId('product-list').waitFor();
    await page.setViewportSize({ width: 700, height: 600 });
    const widths = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
    }));
    assert.ok(widths.scroll >= 900 && widths.scroll > widths.client, JSON.stringify(widths));
    await stack.screenshot('library-narrow');
    await page.setViewportSize({ width: 1000, height: 600 });
  });
});

describe('update notice (vendor says 1.0.1)', () => {
  let stack;
  before(async () => {
    stack = await startStack({ latestVersion: '1.0.1' });
  });
  after(() => stack?.close());
  afterEach((t) => stack?.screenshotAfter('update-notice', t.name));

  test('shows once; "Website" closes it and opens the shop page', async () => {
    const { page } = stack;
    await stack.open('/');
    const dialog = page.getByRole('dialog');
    await dialog.getByText('New Version Available').waitFor();
    await dialog
      .getByText('A newer version of this app is available. Please download the latest version from our Website.')
      .waitFor();
    await page.waitForSelector('[data-testid="intro-overlay"][data-phase="gone"]', { state: 'attached' });
    await stack.screenshot('update-notice');
    await dialog.getByRole('button', { name: 'Website' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitFor(async () => (await stack.launched()).some((l) => l.kind === 'shell_open' && l.path === `${stack.vendorUrl}shop`));
    // Back on the dashboard later in the same page load: no second notice.
    await page.getByRole('button', { name: 'Library' }).click();
    await page.getByRole('link', { name: 'Dashboard' }).click();
    await page.getByTestId('dashboard-tiles').waitFor();
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

  test('"Later" closes it; a reload asks again', async () => {
    const { page } = stack;
    await page.reload();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('New Version Available').waitFor();
    await dialog.getByRole('button', { name: 'Later' }).click();
    await dialog.waitFor({ state: 'detached' });
  });
});

// Runs in the page: notes when the overlay, the tiles and each overlay phase
// first appear.
function recordIntroTimes() {
  const times = {};
  window.__introTimes = times;
  const note = () => {
    const now = performance.now();
    const overlay = document.querySelector('[data-testid="intro-overlay"]');
    if (overlay && times.overlay === undefined) times.overlay = now;
    if (overlay && times[overlay.dataset.phase] === undefined) times[overlay.dataset.phase] = now;
    if (document.querySelector('[data-testid="dashboard-tiles"]') && times.tiles === undefined) times.tiles = now;
  };
  new MutationObserver(note).observe(document, { subtree: true, childList: true, attributes: true });
}
