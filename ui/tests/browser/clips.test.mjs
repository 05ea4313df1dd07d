import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { clip, fixture } from './fixture.mjs';
import { startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

async function openClips(change = () => {}) {
  const data = fixture();
  change(data);
  const page = await browser.open('', data);
  await page.getByRole('navigation', { name: 'Pages' }).waitFor();
  await page.waitForFunction(() => window.__fake.listened.has('library://changed'));
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Clips', exact: false }).first().click();
  await page.getByRole('group', { name: 'Cut status' }).waitFor();
  return page;
}

const sent = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const desktop = (i, extra = {}) => ({ ...clip(i), gameName: '', collection: '', valorant: false, path: `/home/player/Videos/Quenda/Desktop ${i}.mp4`, name: `Desktop ${i}.mp4`, ...extra });

describe('Clips page', () => {
  it('lists the clips by day with badges, and screenshots the page', async () => {
    const page = await openClips((data) => {
      data.list_clips[0] = {
        ...data.list_clips[0],
        probe: { duration: 92 },
        scanned: true,
        events: [{ t: 10, kind: 'kill', label: 'k' }, { t: 70, kind: 'kill', label: 'k' }, { t: 80, kind: 'kill', label: 'k' }, { t: 65, kind: 'round', label: '' }],
        cuts: ['/home/player/Videos/Quenda/VALORANT/Cut/Replay 1 a.mp4', '/home/player/Videos/Quenda/VALORANT/Cut/Replay 1 b.mp4'],
      };
      data.list_clips.forEach((c, i) => i && (c.scanned = true));
    });
    const first = page.locator('.tile').first();
    assert.match(await first.textContent(), /2K \/ 1K/);
    assert.match(await first.textContent(), /✓ CUT ×2/);
    assert.match(await first.textContent(), /→ VALORANT\/Cut/);
    assert.equal(await first.locator('.bl').getAttribute('title'), '3 kills in 2 rounds (2 + 1)');
    await page.getByRole('button', { name: /Clean up originals/ }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    mkdirSync(`${uiRoot}test-results`, { recursive: true });
    await page.screenshot({ path: `${uiRoot}test-results/clips-page.png` });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('opens on Uncut 0 with only cut clips, and shows them under Cut', async () => {
    const page = await openClips((data) => (data.list_clips = [desktop(1, { isCut: true }), desktop(2, { isCut: true })]));
    await page.getByRole('button', { name: 'Uncut 0' }).waitFor();
    await page.getByText('Everything here has been cut.').waitFor();
    await page.getByRole('button', { name: 'Cut 2' }).click();
    assert.equal(await page.locator('.tile').count(), 2);
    await page.close();
  });

  it('shows neither the Highlights drop-down nor the scan button without a VALORANT clip', async () => {
    const page = await openClips((data) => (data.list_clips = [desktop(1), desktop(2)]));
    await page.locator('.tile').first().waitFor();
    assert.equal(await page.getByRole('combobox', { name: 'Highlights' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: /Find highlights/ }).count(), 0);
    await page.close();
  });

  it('sends a stale VALORANT clip to the scan once per showing, and pending ones on request', async () => {
    const page = await openClips((data) => {
      data.list_clips[0].stale = true;
      data.list_clips.slice(1).forEach((c, i) => (c.scanned = i > 1));
    });
    await page.waitForFunction(() => window.__fake.calls('scan_highlights').length === 1);
    await page.evaluate(() => window.__fake.emit('library://changed', {}));
    await page.waitForFunction(() => window.__fake.calls('list_clips').length >= 2);
    await page.getByRole('button', { name: 'Find highlights · 2' }).click();
    await page.getByRole('button', { name: 'Scanning · 2 left' }).waitFor();
    const calls = await sent(page, 'scan_highlights');
    assert.deepEqual(calls[0], { paths: ['/home/player/Videos/Quenda/VALORANT/Replay 1.mp4'], force: false });
    assert.equal(calls.length, 2);
    assert.equal(calls[1].paths.length, 2);
    await page.close();
  });

  it('cleans up ticked originals, disables the move with none ticked, and names a failure', async () => {
    const page = await openClips((data) => {
      data.list_clips[0].cuts = ['/home/player/Videos/Quenda/VALORANT/Cut/a.mp4'];
      data.list_clips[1].cuts = ['/home/player/Videos/Quenda/VALORANT/Cut/b.mp4'];
      data.delete_clips = ['/home/player/Videos/Quenda/VALORANT/Replay 1.mp4'];
    });
    await page.getByRole('button', { name: /Clean up originals · 96 MB/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Clean up originals' });
    await dialog.getByText('2 of 2 selected').waitFor();
    await dialog.getByRole('button', { name: 'Select none' }).click();
    assert.equal(await dialog.getByRole('button', { name: /^Move 0 to Trash/ }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Select all' }).click();
    await dialog.getByRole('button', { name: 'Move 2 to Trash · 96 MB' }).click();
    await dialog.getByText("1 clip couldn't be moved. It may be open in the player: close it and try again.").waitFor();
    await dialog.getByRole('button', { name: 'Close' }).waitFor();
    assert.equal((await sent(page, 'delete_clips'))[0].paths.length, 2);
    await page.close();
  });
  it('asks for thumbnails as tiles come near the view, and again only for a changed file', async () => {
    const many = Array.from({ length: 120 }, (_, i) => clip(i + 1));
    const page = await openClips((data) => (data.list_clips = many));
    const asked = async () => (await sent(page, 'clip_thumbnail')).map((a) => a.path);
    await page.waitForFunction(() => window.__fake.calls('clip_thumbnail').length > 0);
    assert.equal(await page.locator('.tile').count(), 120);
    assert.match(await page.locator('.tile').last().textContent(), /VALORANT/);
    assert.ok((await asked()).length < 120);
    assert.ok(!(await asked()).includes(many[119].path));
    await page.locator('.tile').last().scrollIntoViewIfNeeded();
    await page.waitForFunction((path) => window.__fake.calls('clip_thumbnail').some((m) => m.args.path === path), many[119].path);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const before = await asked();
    await page.evaluate((list) => {
      window.__fake.setReply('list_clips', list);
      window.__fake.emit('library://changed', {});
    }, [{ ...many[0], size: many[0].size + 1 }, ...many.slice(1)]);
    await page.waitForFunction((n) => window.__fake.calls('clip_thumbnail').length > n, before.length);
    assert.deepEqual((await asked()).slice(before.length), [many[0].path]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
