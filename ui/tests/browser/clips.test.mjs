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
  await page
    .getByRole('navigation', { name: 'Pages' })
    .getByRole('button', { name: 'Clips', exact: false })
    .first()
    .click();
  await page.getByRole('group', { name: 'Cut status' }).waitFor();
  return page;
}

const sent = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const desktop = (i, extra = {}) => ({
  ...clip(i),
  gameName: '',
  collection: '',
  valorant: false,
  path: `/home/player/Videos/Quenda/Desktop ${i}.mp4`,
  name: `Desktop ${i}.mp4`,
  ...extra,
});

describe('Clips page', () => {
  it('lists the clips by day with badges, and screenshots the page', async () => {
    const page = await openClips((data) => {
      data.list_clips[0] = {
        ...data.list_clips[0],
        probe: { duration: 92 },
        scanned: true,
        events: [
          { t: 10, kind: 'kill', label: 'k' },
          { t: 70, kind: 'kill', label: 'k' },
          { t: 80, kind: 'kill', label: 'k' },
          { t: 65, kind: 'round', label: '' },
        ],
        cuts: [
          '/home/player/Videos/Quenda/VALORANT/Cut/Replay 1 a.mp4',
          '/home/player/Videos/Quenda/VALORANT/Cut/Replay 1 b.mp4',
        ],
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
    const page = await openClips(
      (data) => (data.list_clips = [desktop(1, { isCut: true }), desktop(2, { isCut: true })]),
    );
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
  it('builds only the tiles near the view, and asks for their thumbnails, again only for a changed file', async () => {
    const many = Array.from({ length: 120 }, (_, i) => clip(i + 1));
    const page = await openClips((data) => (data.list_clips = many));
    const asked = async () => (await sent(page, 'clip_thumbnail')).map((a) => a.path);
    await page.waitForFunction(() => window.__fake.calls('clip_thumbnail').length > 0);
    const built = await page.locator('.tile').count();
    assert.ok(built > 0 && built < 60, `${built} tiles built`);
    assert.ok(!(await asked()).includes(many[119].path));
    await page.locator('main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
    await page.getByTitle(many[119].name).waitFor();
    await page.waitForFunction(
      (path) => window.__fake.calls('clip_thumbnail').some((m) => m.args.path === path),
      many[119].path,
    );
    assert.equal(await page.getByTitle(many[0].name).count(), 0);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const before = await asked();
    await page.evaluate(
      (list) => {
        window.__fake.setReply('list_clips', list);
        window.__fake.emit('library://changed', {});
      },
      [...many.slice(0, 119), { ...many[119], size: many[119].size + 1 }],
    );
    await page.waitForFunction((n) => window.__fake.calls('clip_thumbnail').length > n, before.length);
    assert.deepEqual((await asked()).slice(before.length), [many[119].path]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // 300 clips over three days, every seventh with a cut (a taller row), as the page scrolls.
  const long = () =>
    Array.from({ length: 300 }, (_, i) => ({
      ...clip(i + 1),
      modified: 1765800000 - i * 900,
      cuts: i % 7 ? [] : [`/home/player/Videos/Quenda/VALORANT/Cut/${i}.mp4`],
    }));

  it('keeps its length and fills the view wherever it is scrolled', async () => {
    const page = await openClips((data) => (data.list_clips = long()));
    await page.locator('.tile').first().waitFor();
    const look = (top) =>
      page.locator('main').evaluate(async (main, top) => {
        main.scrollTo(0, top);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const view = main.getBoundingClientRect();
        const boxes = [...main.querySelectorAll('.tile')].map((t) => t.getBoundingClientRect());
        const inView = boxes.filter((b) => b.bottom > view.top && b.top < view.bottom);
        // Every 40 px down the view's middle column meets a tile or a gap between two built ones.
        const holes = [];
        for (
          let y = Math.max(view.top, main.querySelector('.days').getBoundingClientRect().top);
          y < view.bottom;
          y += 40
        ) {
          const x = view.left + view.width / 2;
          const hit = document.elementFromPoint(x, y);
          if (!hit?.closest('.tile') && !boxes.some((b) => b.top - 24 <= y && b.bottom + 24 >= y))
            holes.push(Math.round(y));
        }
        return { height: main.scrollHeight, top: main.scrollTop, built: boxes.length, inView: inView.length, holes };
      }, top);
    const first = await look(0);
    for (const top of [1500, 4000, 7300, 1e6, 2200, 0]) {
      const seen = await look(top);
      assert.equal(seen.height, first.height, `the length at ${top}`);
      assert.deepEqual(seen.holes, [], `no empty place in the view at ${seen.top}`);
      assert.ok(seen.inView > 0 && seen.built < 300 / 4, `${seen.built} built, ${seen.inView} in view at ${seen.top}`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('walks the tiles with Tab past the ones built at first, and opens the focused one with Enter', async () => {
    const clips = long();
    const page = await openClips((data) => (data.list_clips = clips));
    await page.locator('.tile').first().focus();
    const target = clips[39];
    assert.equal(await page.getByTitle(target.name).count(), 0, 'the tile is not built at first');
    const focus = () =>
      page.evaluate(() => {
        const tile = document.activeElement?.closest('.tile');
        const box = tile && document.activeElement.getBoundingClientRect();
        const view = document.querySelector('main').getBoundingClientRect();
        return {
          name: tile?.querySelector('.game').title ?? null,
          onTile: document.activeElement === tile,
          inView: !!box && box.top >= view.top - 2 && box.bottom <= view.bottom + 2,
          box:
            box &&
            [box.top, box.bottom, view.top, view.bottom, document.querySelector('main').scrollTop].map(Math.round),
        };
      });
    let at = await focus();
    // A tile takes a Tab, and one for each of its buttons: its actions, cut badge and link.
    for (let i = 0; i < 400 && !(at.name === target.name && at.onTile); ++i) {
      await page.keyboard.press('Tab');
      at = await focus();
      assert.ok(at.name, `the focus left the tiles after ${i + 1} Tabs`);
      assert.ok(at.inView, `the focus on ${at.name} is in view: ${at.box}`);
    }
    assert.equal(at.name, target.name);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls('open_editor').length > 0);
    assert.deepEqual(await sent(page, 'open_editor'), [{ path: target.path }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
