import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fixture, settings } from './fixture.mjs';
import { openMainWindow, startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

const START = new Date('2026-03-02T12:00:00Z').getTime();
// With a test clock the page's time stands still here once it has loaded (well after its start).
const NOW = START + 60_000;

// Opens the main window with the fixture changed by `change`; with `clock`, time is the test's.
async function openMain(change = () => {}, { clock = false } = {}) {
  const data = fixture();
  change(data);
  return openMainWindow(browser, data, { clock: clock ? { start: START, now: NOW } : undefined });
}

const sent = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const invoked = (page) => page.evaluate(() => window.__fake.sent.filter((m) => m.type === 'invoke').map((m) => m.cmd));
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const nav = (page, name) =>
  page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name, exact: false }).first().click();
// A select closes on any scroll, so the page settles after scrolling it into view before the click.
async function openSelect(page, name) {
  const face = page.getByRole('combobox', { name, exact: true });
  await face.scrollIntoViewIfNeeded();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await face.click();
  await page.getByRole('listbox', { name, exact: true }).waitFor();
}
const heading = (page) => page.getByRole('heading', { level: 1 }).textContent();
const screenshot = async (page, name) => {
  mkdirSync(`${uiRoot}test-results`, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${uiRoot}test-results/${name}.png` });
};

// Nothing in the page may spill out of its box sideways: text that does not fit is a layout fault.
async function overflowing(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.main *, .sidebar *, .titlebar *')]
      .filter((el) => {
        const style = getComputedStyle(el);
        if (style.textOverflow === 'ellipsis' || style.overflowX !== 'visible') return false;
        return el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 && el.children.length === 0;
      })
      .map((el) => `${el.className}: ${el.textContent.trim().slice(0, 40)}`),
  );
}

function replayWith(data, extra) {
  data.get_state.replay = { ...data.get_state.replay, ...extra };
}

describe('main frame', () => {
  it('names the page in the breadcrumb and nudges a dirty Settings page instead of leaving it', async () => {
    const page = await openMain();
    assert.deepEqual(await page.locator('.crumb span').allTextContents(), ['quenda', '/', 'instant-replay']);
    await nav(page, 'Settings');
    await page.getByRole('switch', { name: 'Notifications' }).click();
    await page.getByText('Unsaved changes').waitFor();
    await nav(page, 'Clips');
    assert.equal(await heading(page), 'Settings');
    assert.match(await page.locator('.settings').getAttribute('class'), /shake-a/);
    await emit(page, 'main://navigate', 'clips');
    assert.equal(await heading(page), 'Settings');
    assert.match(await page.locator('.settings').getAttribute('class'), /shake-b/);
    await page.getByRole('button', { name: 'Discard' }).click();
    await emit(page, 'main://navigate', 'voice');
    assert.equal(await heading(page), 'Audio');
    await emit(page, 'main://navigate', 'bogus');
    assert.equal(await heading(page), 'Instant Replay');
    await page.close();
  });

  it('times a screen recording in the Screen row, every 500 ms only while it runs, and stops it', async () => {
    const page = await openMain((d) => (d.rec_state = { phase: 'recording', startedAt: NOW - 65_000 }), {
      clock: true,
    });
    const screenRow = page.locator('.status-row', { hasText: 'Screen' });
    await screenRow.waitFor();
    assert.equal(await screenRow.locator('.value').textContent(), '1:05');
    await page.clock.runFor(1000);
    assert.equal(await screenRow.locator('.value').textContent(), '1:06');
    await emit(page, 'rec://state', { phase: 'finishing', startedAt: NOW - 65_000 });
    assert.equal(await screenRow.locator('.value').textContent(), 'SAVING');
    assert.equal(await screenRow.getAttribute('title'), 'Stop the screen recording');
    await screenRow.click();
    assert.deepEqual(await sent(page, 'rec_stop'), [{ discard: false }]);
    await emit(page, 'rec://state', { phase: 'idle', startedAt: 0 });
    assert.equal(await screenRow.count(), 0);
    await page.close();
  });
});

describe('Instant Replay page', () => {
  const cells = (page, id) => page.locator(`[data-testid="${id}"] .cell.filled`).count();

  it('meters 45 s of a 90 s buffer and a recording at 125 s', async () => {
    const page = await openMain((d) =>
      replayWith(d, { status: { bufferedSeconds: 45, replay: true, width: 1280, height: 600 } }),
    );
    const card = page.getByRole('region', { name: 'Instant Replay' });
    await card.getByText('0:45').waitFor();
    assert.equal(await cells(page, 'replay-cells'), 30);
    assert.equal(await card.getByText('of 1:30 buffered').count(), 1);
    assert.equal(await card.getByText('−1:30').count(), 1);
    assert.equal(await cells(page, 'recording-cells'), 6);
    assert.equal(await page.getByRole('region', { name: 'Output' }).getByText('H.264 · 1280×600 · 60 FPS').count(), 1);
    assert.deepEqual(await overflowing(page), []);
    await screenshot(page, 'instant-replay');
    await page.close();
  });

  it('says which audio input the engine hears nothing from, and clears it when sound comes', async () => {
    const page = await openMain((d) => replayWith(d, { status: { bufferedSeconds: 45, replay: true } }));
    const card = page.getByRole('region', { name: 'Audio sources' });
    await card.getByRole('button', { name: 'System' }).waitFor();
    assert.equal(await card.getByRole('alert').count(), 0);
    const text = 'System audio is not being captured: no sound comes from the sound server';
    await emit(page, 'replay://status', { bufferedSeconds: 46, replay: true, audioFaults: { system: text } });
    await card.getByRole('alert').getByText(text).waitFor();
    assert.match(await card.getByRole('button', { name: 'System' }).getAttribute('class'), /fault/);
    assert.deepEqual(await overflowing(page), []);
    await emit(page, 'replay://status', { bufferedSeconds: 47, replay: true, audioFaults: {} });
    await card.getByRole('alert').waitFor({ state: 'detached' });
    await page.close();
  });

  it('is off while the buffer is paused, and shows recovery in the frame', async () => {
    const page = await openMain((d) => replayWith(d, { status: { bufferedSeconds: 45, replay: false } }));
    const card = page.getByRole('region', { name: 'Instant Replay' });
    await card.getByText('Off', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('replay-big').textContent(), '—');
    assert.equal(await cells(page, 'replay-cells'), 0);
    const save = card.getByRole('button', { name: 'Replay is off' });
    assert.equal(await save.isDisabled(), true);
    await emit(page, 'replay://state', { ...fixture().get_state.replay, state: 'recovering' });
    await card.getByText('Recovering…').waitFor();
    const replayRow = page.locator('.status-row', { hasText: 'Replay' });
    assert.equal(await replayRow.locator('.value').textContent(), 'RETRY');
    assert.match(await replayRow.locator('.dot').getAttribute('class'), /warn/);
    assert.equal(await page.locator('.nav .row', { hasText: 'Instant Replay' }).locator('.badge').textContent(), 'OFF');
    await page.close();
  });

  it('saves with a busy face, shows Saved and goes idle 1600 ms later; a refusal is shown', async () => {
    const page = await openMain((d) => replayWith(d, { status: { bufferedSeconds: 45, replay: true } }), {
      clock: true,
    });
    await page.evaluate(() => window.__fake.hold('save_replay'));
    await page.getByRole('button', { name: /Save last 45 sec/ }).click();
    await page.getByText('Saving last 45 sec…').waitFor();
    await page.evaluate(() => window.__fake.release('save_replay'));
    await page.getByText('Saved', { exact: true }).waitFor();
    await page.clock.runFor(1590);
    assert.equal(await page.getByText('Saved', { exact: true }).count(), 1);
    await page.clock.runFor(20);
    await page.getByRole('button', { name: /Save last 45 sec/ }).waitFor();
    await page.evaluate(() => window.__fake.setReply('save_replay', { $error: 'A save is already in progress' }));
    await page.getByRole('button', { name: /Save last 45 sec/ }).click();
    await page.getByRole('alert').getByText('A save is already in progress').waitFor();
    await page.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.close();
  });

  it('flips system audio with the whole settings and notes an applied-live change for 2600 ms', async () => {
    const page = await openMain((d) => (d.set_settings = { outcome: 'live' }), { clock: true });
    await page.getByRole('button', { name: 'System', exact: false }).first().click();
    await page.getByText('System off · applied live').waitFor();
    const [args] = await sent(page, 'set_settings');
    assert.deepEqual(Object.keys(args), ['next']);
    assert.deepEqual(args.next, { ...settings, systemAudio: false });
    await page.clock.runFor(2590);
    assert.equal(await page.getByText('System off · applied live').count(), 1);
    await page.clock.runFor(20);
    assert.equal(await page.getByText('System off · applied live').count(), 0);
    await page.close();
  });

  it('names the save hotkey when there are no clips', async () => {
    const page = await openMain((d) => (d.list_clips = []));
    await page.getByText('No clips yet. Save a replay with Ctrl+Shift+F10 or start a recording.').waitFor();
    await page.close();
  });
});

describe('Settings page', () => {
  async function openSettings(change = () => {}) {
    const page = await openMain(change);
    await nav(page, 'Settings');
    await page.getByText('Changes are staged until you press Apply.').waitFor();
    return page;
  }
  const pick = async (page, select, option) => {
    await openSelect(page, select);
    await page.getByRole('option', { name: option, exact: true }).click();
  };

  it('asks to save 12 buffered seconds before a restart, then saves, applies and reloads in order', async () => {
    const page = await openSettings((d) => replayWith(d, { status: { bufferedSeconds: 12, replay: true } }));
    await pick(page, 'Buffer length', '5 min');
    await page.getByText('restarts capture').waitFor();
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    const sheet = page.getByRole('dialog', { name: 'Save replay first?' });
    await sheet
      .getByText(
        'These changes restart capture, which empties the replay buffer. Save the last 12 sec as a clip before applying?',
      )
      .waitFor();
    await screenshot(page, 'settings-sheet');
    const before = (await invoked(page)).length;
    await sheet.getByRole('button', { name: 'Save & apply' }).click();
    await page.getByText('Settings applied').waitFor();
    assert.deepEqual((await invoked(page)).slice(before), ['save_replay', 'set_settings', 'get_state']);
    await page.close();
  });

  it('applies at once with 9 s buffered, and live changes never ask', async () => {
    const page = await openSettings((d) => {
      replayWith(d, { status: { bufferedSeconds: 9, replay: true } });
      d.get_state.settings = { ...settings, mic: true };
    });
    await pick(page, 'Buffer length', '5 min');
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await page.getByText('Settings applied').waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal((await sent(page, 'set_settings'))[0].next.bufferSeconds, 300);
    await page.close();

    const live = await openSettings((d) => {
      replayWith(d, { status: { bufferedSeconds: 60, replay: true } });
      d.get_state.settings = { ...settings, mic: true };
    });
    const volume = live.locator('.row.sub', { hasText: 'Volume' }).nth(1).locator('input[type="range"]');
    await volume.evaluate((input) => {
      input.value = '150';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await live.getByText('applies live').waitFor();
    await live.getByRole('button', { name: 'Apply', exact: true }).click();
    await live.getByText('Settings applied').waitFor();
    assert.equal(await live.getByRole('dialog').count(), 0);
    assert.equal((await sent(live, 'set_settings'))[0].next.micVolume, 150);
    await live.close();
  });

  it('sends unchanged settings with the new autostart flag', async () => {
    const page = await openSettings();
    await page.getByRole('switch', { name: 'Start when I log in' }).click();
    await page.getByText('Unsaved changes').waitFor();
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await page.getByText('Settings applied').waitFor();
    assert.deepEqual(await sent(page, 'set_settings'), [{ next: settings, autostart: true }]);
    await page.close();
  });

  it('refuses codecs the encoders lack and hotkeys of other actions', async () => {
    const page = await openSettings(
      (d) => (d.get_state.caps = { adapter: 'llvmpipe', vendor: '', codecs: ['h264'], obsVersion: '29.1.2' }),
    );
    await openSelect(page, 'Codec');
    const hevc = page.getByRole('option', { name: 'HEVC · unavailable' });
    assert.equal(await hevc.getAttribute('aria-disabled'), 'true');
    await hevc.click({ force: true });
    assert.equal((await page.getByRole('combobox', { name: 'Codec', exact: true }).textContent()).trim(), 'H.264');
    await page.keyboard.press('Escape');
    const field = page.getByRole('button', { name: 'Save replay', exact: true });
    await field.scrollIntoViewIfNeeded();
    await field.click();
    await page.keyboard.press('Alt+Q');
    assert.equal((await field.textContent()).trim(), 'Already used by another action');
    await page.close();
  });

  it('shows a refused apply verbatim and keeps the staged copy', async () => {
    const page = await openSettings(
      (d) => (d.set_settings = { $error: 'Ctrl+Shift+F9 is already used by another program' }),
    );
    await page.getByRole('switch', { name: 'Notifications' }).click();
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await page.getByRole('alert').getByText('Ctrl+Shift+F9 is already used by another program').waitFor();
    assert.equal(await page.getByRole('switch', { name: 'Notifications' }).getAttribute('aria-checked'), 'false');
    await page.getByText('Unsaved changes').waitFor();
    await page.close();
  });

  it('closes when nothing is left to apply', async () => {
    const page = await openSettings((d) => replayWith(d, { status: { bufferedSeconds: 30, replay: true } }));
    await pick(page, 'Buffer length', '5 min');
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    const sheet = page.getByRole('dialog', { name: 'Save replay first?' });
    await sheet.waitFor();
    // The same change arrives from elsewhere: nothing differs any more.
    await emit(page, 'app://settings', { ...settings, bufferSeconds: 300 });
    await sheet.getByRole('button', { name: 'Apply without saving' }).click();
    await page.getByRole('region', { name: 'Instant Replay' }).waitFor();
    assert.equal(await heading(page), 'Instant Replay');
    assert.deepEqual(await sent(page, 'set_settings'), []);
    await page.close();
  });

  it('chooses the clips folder through the system chooser, and fits at 1280×800', async () => {
    const page = await openSettings();
    await page.evaluate(() => window.__fake.setWindowReply('pickFolder', '/media/games/Clips'));
    await page.getByRole('button', { name: 'Change…' }).click();
    await page.getByText('/media/games/Clips').first().waitFor();
    const op = await page.evaluate(() => window.__fake.sent.find((m) => m.op === 'pickFolder'));
    assert.deepEqual([op.title, op.start], ['Choose the clips folder', settings.outputDir]);
    assert.deepEqual(await overflowing(page), []);
    await screenshot(page, 'settings');
    await page.getByRole('button', { name: 'About' }).click();
    await page.waitForTimeout(600);
    await page.getByText('Quenda 1.3.0 is available').waitFor();
    await screenshot(page, 'settings-about');
    await page.close();
  });
});

describe('Key Remap page', () => {
  async function openKeys(change = () => {}) {
    const page = await openMain((d) => {
      d.set_key_remap = { ...settings, keyRemapEnabled: true };
      change(d);
    });
    await nav(page, 'Key Remap');
    await page.getByText(/Key Remap is (on|off)/).waitFor();
    return page;
  }
  const pauses = async (page) => (await sent(page, 'key_remap_pause')).map((a) => a.paused);
  const picker = (page) => page.getByRole('dialog', { name: 'Choose a key' });

  it('turns presses into keys, refusing what cannot be remapped', async () => {
    const page = await openKeys(
      (d) => (d.get_state.settings = { ...settings, keyRemaps: [{ from: 20, to: 27, enabled: true }] }),
    );
    // A browser key has no virtual-key code (Playwright's keyboard has none, so it is dispatched).
    const press = (code) =>
      code === 'BrowserBack'
        ? page.evaluate(
            (c) => window.dispatchEvent(new KeyboardEvent('keydown', { code: c, key: c, cancelable: true })),
            code,
          )
        : page.keyboard.press(code);
    const cases = [
      ['BrowserBack', "That key can't be remapped. Choose one from the list instead."],
      ['CapsLock', 'Caps Lock already has a remap. Edit that one instead.'],
    ];
    for (const [key, text] of cases) {
      await page.getByRole('button', { name: 'Add remap' }).click();
      await picker(page).waitFor();
      await press(key);
      await picker(page).getByText(text).waitFor();
      await picker(page).getByRole('button', { name: 'Cancel' }).click();
    }
    // Escape chooses Escape and NumpadEnter chooses Enter.
    await page.getByRole('button', { name: 'Add remap' }).click();
    await page.keyboard.press('Escape');
    await page.keyboard.press('NumpadEnter');
    await page.getByText('Pressing Escape types Enter').waitFor();
    const [last] = (await sent(page, 'set_key_remap')).slice(-1);
    assert.deepEqual(last.rules, [
      { from: 20, to: 27, enabled: true },
      { from: 27, to: 13, enabled: true },
    ]);
    // A picker on the row's target side refuses the row's own key.
    await page.locator('.remap').first().getByTitle('Change what it does').click();
    await picker(page).getByText('Change target').waitFor();
    await page.keyboard.press('CapsLock');
    await picker(page).getByText("A key can't be remapped to itself.").waitFor();
    await picker(page).getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.locator('.remap').count(), 2);
    assert.deepEqual(await pauses(page), [true, false, true, false, true, false, true, false]);
    await page.close();
  });

  it('turns Key Remap on with the first completed row, and removes a cancelled new row', async () => {
    const page = await openKeys();
    await page.getByRole('button', { name: 'Add remap' }).click();
    await picker(page).getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.locator('.remap').count(), 0);
    await page.getByRole('button', { name: 'Add remap' }).click();
    await page.keyboard.press('KeyJ');
    await picker(page).getByText('Step 2 of 2').waitFor();
    await picker(page).getByRole('button', { name: 'Do nothing' }).click();
    await page.getByText('J does nothing').waitFor();
    assert.deepEqual(await sent(page, 'set_key_remap'), [
      { enabled: true, rules: [{ from: 74, to: 0, enabled: true }] },
    ]);
    await page.getByText('Saved', { exact: true }).waitFor();
    await page.getByRole('button', { name: /Turn off Super key/ }).click();
    await page.getByText('Left Super does nothing').waitFor();
    assert.equal(await page.getByRole('button', { name: /Turn off Super key/ }).isDisabled(), true);
    await page.close();
  });

  it('names keys outside the catalogue in hexadecimal', async () => {
    const page = await openKeys(
      (d) => (d.get_state.settings = { ...settings, keyRemaps: [{ from: 7, to: 300, enabled: true }] }),
    );
    await page.getByText('Pressing Key 0x07 types Key 0x12C').waitFor();
    await screenshot(page, 'key-remap');
    await page.close();
  });

  it('ends the pause when the page goes away or is hidden with the picker open', async () => {
    const page = await openKeys();
    await page.getByRole('button', { name: 'Add remap' }).click();
    await picker(page).waitFor();
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await picker(page).count(), 0);
    assert.equal(await page.locator('.remap').count(), 0);
    assert.deepEqual(await pauses(page), [true, false]);
    await page.evaluate(() => delete document.visibilityState);
    await page.getByRole('button', { name: 'Add remap' }).click();
    await picker(page).waitFor();
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
    assert.deepEqual(await pauses(page), [true, false, true, false]);
    await page.getByRole('button', { name: 'Add remap' }).click();
    await picker(page).waitFor();
    await emit(page, 'main://navigate', 'clips');
    await page.waitForFunction(() => window.__fake.calls('key_remap_pause').length >= 6);
    assert.deepEqual((await pauses(page)).slice(-2), [true, false]);
    await page.close();
  });
});

describe('Screen Capture page', () => {
  const shots = [
    {
      path: '/home/u/Pictures/Quenda/Screenshot 2025-01-02 10-11-12.PNG',
      kind: 'image',
      modified: 1735812672,
      size: 312_000,
    },
    { path: '/home/u/Pictures/Quenda/Recording 2025-01-02.mp4', kind: 'video', modified: 1735812000, size: 8_400_000 },
    { path: '/home/u/Pictures/Quenda/party.gif', kind: 'gif', modified: 1735811000, size: 2_100_000 },
  ];
  async function openShots(change = () => {}) {
    const page = await openMain((d) => {
      d.list_shots = shots;
      change(d);
    });
    await nav(page, 'Screen Capture');
    await page.getByText('Recent captures').waitFor();
    return page;
  }

  it('lists captures by name, GIFs among the recordings', async () => {
    const page = await openShots();
    await page.getByText('Screenshot 2025-01-02 10-11-12', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Recordings' }).click();
    assert.deepEqual(await page.locator('.cname').allTextContents(), ['Recording 2025-01-02', 'party']);
    await page.getByRole('button', { name: 'All' }).click();
    await screenshot(page, 'screen-capture');
    await page.close();
  });

  it('switches to GIF with one key, which silences the sound switches', async () => {
    const page = await openShots((d) => (d.set_capture_prefs = { ...settings, recFormat: 'gif' }));
    await page.getByRole('group', { name: 'Format' }).getByRole('button', { name: 'GIF' }).click();
    await page.getByText('GIFs have no sound.').waitFor();
    assert.deepEqual(await sent(page, 'set_capture_prefs'), [{ prefs: { recFormat: 'gif' } }]);
    assert.equal(await page.getByRole('switch', { name: 'System audio' }).isDisabled(), true);
    assert.equal(await page.getByRole('switch', { name: 'Microphone' }).isDisabled(), true);
    await page.close();
  });

  it('offers to stop a counting-down recording, and explains an empty screenshot list', async () => {
    const page = await openShots((d) => {
      d.rec_state = { phase: 'countdown', startedAt: 0 };
      d.list_shots = [];
      d.get_state.settings = { ...settings, shotSave: false };
    });
    const stop = page.getByRole('button', { name: /Stop recording/ });
    assert.match(await stop.textContent(), /Stop recording …/);
    await page.getByRole('button', { name: 'Screenshots' }).click();
    await page.getByText('Saving is off, so screenshots only go to the clipboard.').waitFor();
    await stop.click();
    assert.deepEqual(await sent(page, 'rec_stop'), [{ discard: false }]);
    await page.close();
  });

  it('shows a refused copy verbatim and marks a copied capture for 1500 ms', async () => {
    const page = await openShots();
    await page.locator('.capture').first().getByRole('button', { name: 'Copy' }).click();
    await page.locator('.capture').first().getByTitle('Copied').waitFor();
    await page.evaluate(() =>
      window.__fake.setReply('copy_capture', { $error: 'That file is outside the captures folder' }),
    );
    await page.locator('.capture').nth(1).getByRole('button', { name: 'Copy' }).click();
    await page.getByRole('alert').getByText('That file is outside the captures folder', { exact: true }).waitFor();
    await page.close();
  });
});

describe('outside text', () => {
  it('shows file and device names with markup as text', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    const page = await openMain((d) => {
      d.list_shots = [{ path: `/home/u/Pictures/Quenda/${markup}.png`, kind: 'image', modified: 1735812672, size: 1 }];
      d.get_state.devices = {
        outputs: [{ id: 'evil', name: '<b onmouseover=alert(2)>Speakers</b>' }],
        inputs: [],
        monitors: [],
      };
    });
    let dialogs = 0;
    page.on('dialog', (dialog) => (dialogs += 1) && dialog.dismiss());
    await nav(page, 'Screen Capture');
    await page.getByText(markup, { exact: true }).waitFor();
    await nav(page, 'Settings');
    await openSelect(page, 'System audio device');
    await page.getByRole('option', { name: '<b onmouseover=alert(2)>Speakers</b>' }).waitFor();
    assert.equal(await page.locator('b').count(), 0);
    assert.equal(dialogs, 0);
    await page.close();
  });

  it('is never written into the page as markup', () => {
    const files = [];
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (name.endsWith('.svelte')) files.push(path);
      }
    };
    walk(`${uiRoot}src`);
    assert.deepEqual(
      files.filter((f) => readFileSync(f, 'utf8').includes('{@html')),
      [],
    );
  });
});
