import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { APP_1_LEFT_OUT } from '../backend-records.mjs';
import { clip, fixture } from './fixture.mjs';
import { assetRewrite, makeMedia, routeAssets } from './media.mjs';
import { startBrowser, uiRoot } from './support.mjs';

let browser;
let media;
before(async () => {
  media = makeMedia();
  browser = await startBrowser(`${uiRoot}dist`);
});
after(() => browser?.close());

const SHORT = '/home/player/Videos/Quenda/VALORANT/short.mkv';
const probe = (duration, titles) => ({
  duration,
  video: { width: 640, height: 360, fps: 60, codec: 'h264' },
  audio: titles.map((title, index) => ({ index, codec: 'aac', title })),
});

function editorFixture(change = () => {}) {
  const data = fixture();
  const entry = { ...clip(1), path: SHORT, name: 'short.mkv', probe: { duration: 20 } };
  data.list_clips = [clip(0), entry, clip(2)];
  data.editor_load = {
    path: SHORT,
    probe: probe(20, ['Mixed audio', 'System', 'Microphone']),
    size: 9_756_240,
    video: `${media}/short.mp4`,
    stems: [`${media}/short-mix.m4a`, `${media}/short-system.m4a`, `${media}/short-mic.m4a`],
    meta: null,
  };
  data.editor_filmstrip = [];
  data.editor_keyframes = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
  data.editor_peaks = Array.from({ length: 1200 }, (_, i) => 0.3 + 0.3 * Math.sin(i / 20) ** 2);
  data.export_clip = '/home/player/Videos/Quenda/VALORANT/Cut/short 1.mp4';
  change(data);
  return data;
}

async function openEditor(change, { broken, hold, path = SHORT } = {}) {
  const page = await browser.open(
    `#editor?path=${encodeURIComponent(path)}`,
    editorFixture(change),
    { width: 1280, height: 800 },
    async (p) => {
      await p.addInitScript(assetRewrite);
      p.requests = await routeAssets(p, { broken, hold });
    },
  );
  await page.waitForFunction(() => window.__fake.listened.has('library://changed'));
  return page;
}

const sent = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const windowOps = (page) => page.evaluate(() => window.__fake.sent.filter((m) => m.type === 'window').map((m) => m.op));
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const timeText = (page) => page.locator('.transport .time').textContent();
async function screenshot(page, name) {
  mkdirSync(`${uiRoot}test-results`, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${uiRoot}test-results/${name}.png` });
}

describe('clip editor', () => {
  it('plays the 20 s clip with two lanes drawn from their peaks', async () => {
    const page = await openEditor();
    await page.getByRole('slider', { name: 'Microphone lane' }).waitFor();
    await page.getByRole('slider', { name: 'All PC sound lane' }).waitFor();
    assert.equal(await page.getByRole('slider', { name: /lane$/ }).count(), 2);
    assert.equal(await page.getByText('2 of 2 audio').count(), 1);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.lane canvas')].every((c) => Number(c.dataset.bars) > 50),
    );
    await page.waitForFunction(() => document.querySelector('video').readyState >= 2);
    await page.getByRole('button', { name: 'Play', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('video').currentTime > 1, null, { timeout: 20_000 });
    assert.notEqual(await timeText(page), '0:00.000 / 0:20.000');
    await page.getByRole('button', { name: 'Pause', exact: true }).click();
    await screenshot(page, 'editor');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('sends exactly the export request, online only for a target, and names a cancel', async () => {
    const page = await openEditor();
    await page.getByRole('slider', { name: 'Microphone lane' }).waitFor();
    await page.getByRole('button', { name: 'Save trimmed copy' }).click();
    await page.getByText('✓ Cut saved to VALORANT/Cut').waitFor();
    const [{ req }] = await sent(page, 'export_clip');
    assert.deepEqual(Object.keys(req), ['input', 'start', 'end', 'precise', 'layout', 'tracks', 'overwrite']);
    assert.deepEqual(
      req.tracks.map((t) => [t.title, t.keep]),
      [
        ['Mixed audio', false],
        ['System', true],
        ['Microphone', true],
      ],
    );
    assert.equal(req.end, 20);

    await page.getByRole('button', { name: 'For online' }).click();
    await page
      .getByRole('dialog', { name: 'Export for online' })
      .getByRole('button', { name: /^Discord/ })
      .click();
    await page.getByText('· copied, paste it into the chat', { exact: false }).waitFor();
    const online = (await sent(page, 'export_clip'))[1].req;
    assert.equal(online.online, 'discord');
    assert.equal('name' in online, false);

    await page.evaluate(() => window.__fake.setReply('export_clip', { $error: 'The export was cancelled' }));
    await page.getByRole('button', { name: 'Save trimmed copy' }).click();
    await page.getByText('Export cancelled', { exact: true }).waitFor();
    await page.close();
  });

  it('closes the online dialog alone on Escape, then hides the editor', async () => {
    const page = await openEditor();
    await page.getByRole('slider', { name: 'Microphone lane' }).waitFor();
    await page.getByRole('button', { name: 'For online' }).click();
    const dialog = page.getByRole('dialog', { name: 'Export for online' });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Too long|≈ \d+p\d+/);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await windowOps(page), []);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__fake.sent.some((m) => m.type === 'window' && m.op === 'hide'));
    await page.close();
  });

  it('sets in and out with I and O, never below 0.25 s of selection, and goes full screen with F', async () => {
    const page = await openEditor();
    await page.getByRole('slider', { name: 'Microphone lane' }).waitFor();
    await page.waitForFunction(() => document.querySelector('video').readyState >= 1);
    await page.evaluate(() => (document.querySelector('video').currentTime = 12.5));
    await page.keyboard.press('i');
    await page.getByText('· Fast starts at keyframe 0:10.000').waitFor();
    await page.keyboard.press('o');
    assert.match(await page.locator('.transport').textContent(), /Selected · 0:00\.250/);
    await page.getByRole('button', { name: 'Precise' }).click();
    assert.equal(await page.getByText('Fast starts at keyframe').count(), 0);
    await page.keyboard.press('f');
    await page.waitForFunction(() =>
      window.__fake.sent.some((m) => m.type === 'window' && m.op === 'setFullscreen' && m.fullscreen === true),
    );
    assert.equal(await page.locator('header').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() =>
      window.__fake.sent.some((m) => m.type === 'window' && m.op === 'setFullscreen' && m.fullscreen === false),
    );
    await page.close();
  });

  it('drops a silent app lane and exports it left out; an app toggle inside All PC sound swaps to the apps', async () => {
    const page = await openEditor((data) => {
      data.editor_load.probe = probe(20, ['', '', '', '', '', '']);
      data.editor_load.stems = ['', '', '', '', '', ''];
      const loud = Array.from({ length: 1200 }, () => 0.5);
      data.editor_peaks = {
        $by: 'track',
        values: { 0: loud, 1: loud, 2: loud, 3: loud, 4: loud, 5: Array(1200).fill(0.015) },
      };
    });
    await page.getByRole('slider', { name: 'App 2 lane' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('[aria-label="App 3 lane"]'));
    assert.equal(await page.getByText('in PC sound').count(), 2);
    await page.getByTitle('Part of All PC sound · click to leave App 1 out').click();
    await page.getByText('App 1 left out').waitFor();
    await page.getByRole('button', { name: 'Save trimmed copy' }).click();
    const [{ req }] = await sent(page, 'export_clip');
    assert.deepEqual(
      req.tracks.map((t) => [t.title, t.keep]),
      APP_1_LEFT_OUT,
    );
    await page.close();
  });

  it('retries a preview the page cannot play with a proxy copy once, then says so', async () => {
    const page = await openEditor(undefined, { broken: new Set(['short.mp4']) });
    await page.getByText('This clip cannot be previewed.').waitFor({ timeout: 20_000 });
    assert.deepEqual(
      (await sent(page, 'editor_load')).map((a) => a.forceProxy),
      [false, true],
    );
    await page.close();
  });

  it('replaces a clip deleted from the folder by its neighbour, and keeps a capture open across reloads', async () => {
    const page = await openEditor();
    await page.getByRole('slider', { name: 'Microphone lane' }).waitFor();
    await page.evaluate(([a, c]) => window.__fake.setReply('list_clips', [a, c]), [clip(0), clip(2)]);
    await emit(page, 'library://changed', { external: true });
    await page.getByText('That clip was removed from the folder').waitFor();
    await page.waitForFunction(() => window.__fake.calls('editor_load').at(-1)?.args.path.endsWith('Replay 2.mp4'));

    const capture = '/home/player/Videos/Quenda/Captures/Screen 1.mp4';
    await emit(page, 'editor://open', { path: capture });
    await page.waitForFunction((p) => window.__fake.calls('editor_load').at(-1)?.args.path === p, capture);
    await page.locator('header .name', { hasText: 'Screen 1.mp4' }).waitFor();
    await emit(page, 'library://changed', { path: '/home/player/Videos/Quenda/VALORANT/Replay 9.mp4' });
    await page.waitForFunction(() => window.__fake.calls('list_clips').length >= 4);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal((await sent(page, 'editor_load')).at(-1).path, capture);
    assert.equal(await page.locator('header .name').textContent(), 'Screen 1.mp4');
    await page.close();
  });

  it('decodes the stems of a 600 s clip and streams those of a 601 s one', async () => {
    for (const [duration, decodes, streams] of [
      [600, 1, 0],
      [601, 0, 1],
    ]) {
      const page = await browser.open(
        `#editor?path=${encodeURIComponent(SHORT)}`,
        editorFixture((data) => {
          data.editor_load.probe = probe(duration, ['System']);
          data.editor_load.video = `${media}/long.mp4`;
          data.editor_load.stems = [`${media}/long-system.m4a`];
        }),
        undefined,
        async (p) => {
          await p.addInitScript(assetRewrite);
          await p.addInitScript(() => {
            window.__audio = { decodes: 0, streams: 0 };
            const decode = BaseAudioContext.prototype.decodeAudioData;
            BaseAudioContext.prototype.decodeAudioData = function (...args) {
              window.__audio.decodes += 1;
              return decode.apply(this, args);
            };
            const stream = AudioContext.prototype.createMediaElementSource;
            AudioContext.prototype.createMediaElementSource = function (...args) {
              window.__audio.streams += 1;
              return stream.apply(this, args);
            };
          });
          await routeAssets(p);
        },
      );
      await page.getByRole('slider', { name: 'All PC sound lane' }).waitFor();
      await page.waitForFunction(() => window.__audio.decodes + window.__audio.streams > 0);
      await page.waitForTimeout(200);
      assert.deepEqual(await page.evaluate(() => window.__audio), { decodes, streams }, `${duration} s`);
      await page.close();
    }
  });
});
