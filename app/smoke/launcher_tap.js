// The launcher hotkey pressed on the real X server, as the program's own global hotkey receives
// it: a tap (xdotool key: the release a few milliseconds after the press) leaves the wheel open,
// the first opening included, when the page is slowest; a hold past the tap time with nothing
// pointed at closes it on release.
const s = window.smoke;
await s.windowId('Quenda launcher');
const wheelOpen = () => !!document.querySelector('[aria-label="Quenda launcher"]');
// Long enough for the release to have reached the page, and for a close to have ended.
const settle = () => s.sleep(1500 * s.timeScale);

// On a busy machine a hold can open and close the wheel between two polls: the page notes
// every opening as it happens.
let openedSinceExec = false;
new MutationObserver(() => {
  if (wheelOpen()) openedSinceExec = true;
}).observe(document.body, { childList: true, subtree: true });

async function trial(name, argv, wantOpen) {
  try {
    openedSinceExec = false;
    await s.exec(argv);
    await s.until(() => openedSinceExec || wheelOpen());
    await settle();
    const open = wheelOpen();
    if (open) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await s.until(() => !wheelOpen());
    return { name, open, ok: open === wantOpen };
  } catch (e) {
    throw new Error(`${name}: ${e.message}`);
  }
}

const trials = [];
trials.push(await trial('tap', ['xdotool', 'key', 'alt+q'], true));
trials.push(await trial('held 80 ms', ['xdotool', 'keydown', 'alt+q', 'sleep', '0.08', 'keyup', 'q', 'keyup', 'alt'], true));
trials.push(await trial('held 600 ms', ['xdotool', 'keydown', 'alt+q', 'sleep', '0.6', 'keyup', 'q', 'keyup', 'alt'], false));
trials.push(await trial('tap again', ['xdotool', 'key', 'alt+q'], true));
await s.done({ ok: trials.every((t) => t.ok), trials, errors: s.errors });
