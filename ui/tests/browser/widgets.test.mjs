import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startBrowser, uiRoot } from './support.mjs';

let browser;
let page;

before(async () => (browser = await startBrowser(`${uiRoot}test-results/harness`)));
after(() => browser?.close());
beforeEach(async () => {
  await page?.close();
  page = await browser.open('', {});
  await page.getByRole('button', { name: 'Open sheet' }).waitFor();
});

const reports = () => page.evaluate(() => window.__reports);
const focusedName = () =>
  page.evaluate(
    () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim(),
  );

describe('switch', () => {
  it('flips with Space and Enter and reports each value; a disabled one does nothing', async () => {
    const toggle = page.getByRole('switch', { name: 'Instant Replay on or off' });
    await toggle.focus();
    await page.keyboard.press('Space');
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    await page.keyboard.press('Enter');
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await page.getByRole('switch', { name: 'Locked switch' }).click({ force: true });
    assert.deepEqual(await reports(), [
      ['switch', true],
      ['switch', false],
    ]);
  });
});

describe('segmented control', () => {
  it('chooses by keyboard, moves its plate and skips disabled options', async () => {
    const group = page.getByRole('group', { name: 'Format' });
    await group.getByRole('button', { name: 'GIF' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await group.getByRole('button', { name: 'GIF' }).getAttribute('aria-pressed'), 'true');
    assert.equal(await group.getByRole('button', { name: 'MP4' }).getAttribute('aria-pressed'), 'false');
    await group.getByRole('button', { name: 'WebM' }).click({ force: true });
    const [plate, box] = await Promise.all([page.locator('.plate').boundingBox(), group.boundingBox()]);
    // The group's border is 1 px; the plate's left edge is 2 px + index × (width − 4 px) / count inside it.
    assert.ok(Math.abs(plate.x - box.x - 1 - (2 + (box.width - 2 - 4) / 3)) < 0.5, `plate at ${plate.x - box.x}`);
    assert.deepEqual(await reports(), [['segmented', 'gif']]);
  });
});

describe('select', () => {
  const face = () => page.getByRole('combobox', { name: 'Frame rate' });
  const highlighted = () => page.locator('[role="option"].highlight').textContent();

  it('moves the highlight with the arrows, wrapping and skipping disabled options, and picks with Enter', async () => {
    await face().focus();
    await page.keyboard.press('Enter');
    await page.getByRole('listbox', { name: 'Frame rate' }).waitFor();
    assert.match(await highlighted(), /60 FPS/);
    const seen = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp']) {
      await page.keyboard.press(key);
      seen.push((await highlighted()).replace('default', '').trim());
    }
    assert.deepEqual(seen, ['120 FPS', '30 FPS', '60 FPS', '30 FPS', '120 FPS']);
    await page.keyboard.press('Enter');
    assert.equal(await page.getByRole('listbox').count(), 0);
    assert.equal((await face().textContent()).trim(), '120 FPS');
    assert.equal(await focusedName(), 'Frame rate');
    assert.deepEqual(await reports(), [['select', 120]]);
  });

  it('closes on Escape without a change and gives the focus back to its face', async () => {
    await face().click();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('listbox').count(), 0);
    assert.equal((await face().textContent()).trim(), '60 FPS');
    assert.equal(await focusedName(), 'Frame rate');
    assert.deepEqual(await reports(), []);
  });

  it('closes on a press outside', async () => {
    await face().click();
    await page.mouse.click(600, 20);
    assert.equal(await page.getByRole('listbox').count(), 0);
  });
});

describe('slider', () => {
  it('follows the keys and reports the committed value with its fill', async () => {
    await page.getByRole('slider').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('.slider .value').textContent(), '42%');
    assert.equal(await page.locator('.slider .fill').evaluate((el) => el.style.width), '42%');
    assert.deepEqual(await reports(), [
      ['slider', 41],
      ['slider', 42],
    ]);
  });
});

describe('hotkey field', () => {
  const field = () => page.getByRole('button', { name: 'Save hotkey' });

  it('refuses a key without a modifier and accepts Ctrl+Numpad1', async () => {
    await field().click();
    assert.equal(await field().textContent(), 'Press keys…');
    await page.keyboard.press('Shift');
    assert.equal(await field().textContent(), 'Press keys…');
    await page.keyboard.press('a');
    assert.equal(await field().textContent(), 'Add Ctrl / Alt / Shift');
    await page.keyboard.press('Control+Shift+F9');
    assert.equal(await field().textContent(), 'Already used by another action');
    await page.keyboard.press('Control+Numpad1');
    assert.equal(await field().textContent(), 'Ctrl+Numpad1');
    assert.deepEqual(await reports(), [['hotkey', 'Ctrl+Numpad1']]);
  });

  it('takes a function key alone, and Escape or leaving ends capture without a change', async () => {
    await field().click();
    await page.keyboard.press('F9');
    assert.equal(await field().textContent(), 'F9');
    await field().click();
    await page.keyboard.press('Escape');
    assert.equal(await field().textContent(), 'F9');
    await field().click();
    await page.mouse.click(600, 20);
    await page.keyboard.press('Control+K');
    assert.equal(await field().textContent(), 'F9');
    assert.deepEqual(await reports(), [['hotkey', 'F9']]);
  });
});

describe('context menu', () => {
  it('opens left of a pointer near the right edge, walks the enabled items and runs the chosen one', async () => {
    const { width } = page.viewportSize();
    const x = width - 10;
    await page.mouse.click(x, 700, { button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const box = await menu.boundingBox();
    assert.ok(box.x + box.width <= x + 0.5, `menu ends at ${box.x + box.width}, pointer at ${x}`);
    assert.ok(box.x >= 6);
    assert.equal(await focusedName(), 'Open');
    const seen = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp']) {
      await page.keyboard.press(key);
      seen.push(await focusedName());
    }
    assert.deepEqual(seen, ['Reveal Ctrl+R', 'Delete', 'Open', 'Delete']);
    await page.keyboard.press('Enter');
    assert.equal(await menu.count(), 0);
    assert.deepEqual(await reports(), [['menu', 'delete']]);
  });

  it('closes on Escape and on a press outside', async () => {
    await page.mouse.click(1100, 700, { button: 'right' });
    await page.getByRole('menu').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('menu').count(), 0);
    await page.mouse.click(1100, 700, { button: 'right' });
    await page.getByRole('menu').waitFor();
    await page.mouse.click(400, 30);
    assert.equal(await page.getByRole('menu').count(), 0);
    assert.deepEqual(await reports(), []);
  });
});

describe('modal sheet', () => {
  const appInert = () => page.evaluate(() => document.getElementById('app').inert);

  it('takes the focus, cycles Tab inside itself and makes the page inert', async () => {
    await page.getByRole('button', { name: 'Open sheet' }).click();
    await page.getByRole('dialog', { name: 'First sheet' }).waitFor();
    assert.equal(await appInert(), true);
    assert.equal(await focusedName(), 'One');
    const seen = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      seen.push(await focusedName());
    }
    assert.deepEqual(seen, ['Sheet frame rate', 'Open second sheet', 'One', 'Open second sheet']);
  });

  it('with two open, Escape closes only the top one; focus and inertness come back in turn', async () => {
    await page.getByRole('button', { name: 'Open sheet' }).click();
    await page.getByRole('button', { name: 'Open second sheet' }).click();
    await page.getByRole('dialog', { name: 'Second sheet' }).waitFor();
    assert.equal(await focusedName(), 'Alpha');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog', { name: 'Second sheet' }).count(), 0);
    assert.equal(await page.getByRole('dialog', { name: 'First sheet' }).count(), 1);
    assert.equal(await focusedName(), 'Open second sheet');
    assert.equal(await appInert(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await appInert(), false);
    assert.equal(await focusedName(), 'Open sheet');
    assert.deepEqual(await reports(), [
      ['sheet', 'second closed'],
      ['sheet', 'first closed'],
    ]);
  });

  it('leaves Escape to an open select list, and closes on a press on the scrim', async () => {
    await page.getByRole('button', { name: 'Open sheet' }).click();
    await page.getByRole('combobox', { name: 'Sheet frame rate' }).click();
    await page.getByRole('listbox').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('listbox').count(), 0);
    assert.equal(await page.getByRole('dialog').count(), 1);
    await page.mouse.click(5, 5);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(await reports(), [['sheet', 'first closed']]);
  });
});

describe('icons', () => {
  it('draws all 71 as outlines in the text colour, hidden from screen readers', async () => {
    const icons = await page
      .locator('.icons svg')
      .evaluateAll((svgs) =>
        svgs.map((svg) => [
          svg.getAttribute('aria-hidden'),
          svg.getAttribute('fill'),
          svg.getAttribute('stroke'),
          svg.getAttribute('stroke-linecap'),
          svg.getAttribute('stroke-linejoin'),
          svg.getAttribute('viewBox'),
          svg.querySelectorAll('path').length > 0,
        ]),
      );
    assert.equal(icons.length, 71);
    for (const icon of icons)
      assert.deepEqual(icon, ['true', 'none', 'currentColor', 'square', 'miter', '0 0 24 24', true]);
  });
});
