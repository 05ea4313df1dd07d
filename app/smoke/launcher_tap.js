// The launcher hotkey pressed on the real X server, as the program's own global hotkey receives
// it: a tap (xdotool key: the release a few milliseconds after the press) leaves the wheel open,
// the first opening included, when the page is slowest; a hold past the tap time with nothing
// pointed at closes it on release.
const s = window.smoke;
await s.windowId('Quenda launcher');
// The launcher stays built between openings: its wheel is open until it is shut (a closing one
// still has its window on the screen).
const wheelOpen = () => !!document.querySelector('.launcher:not(.shut) [aria-label="Quenda launcher"]');
// Long enough for the release to have reached the page, and for a close to have ended.
const settle = () => s.sleep(1500 * s.timeScale);

// On a busy machine a hold can open and close the wheel between two polls: the page notes
// every opening as it happens.
let openedSinceExec = false;
new MutationObserver(() => {
  if (wheelOpen()) openedSinceExec = true;
}).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });

// The launcher's events, by which a trial that failed tells how far the hotkey came.
const EVENTS = ['launcher://open', 'launcher://release', 'launcher://close'];

async function trial(name, argv, wantOpen) {
  try {
    openedSinceExec = false;
    for (const event of EVENTS) delete s.lastPayload[event];
    await s.exec(argv);
    await s.until(() => openedSinceExec || wheelOpen());
    await settle();
    const open = wheelOpen();
    if (open) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await s.until(() => !wheelOpen());
    const heldMs = s.lastPayload['launcher://release']?.heldMs;
    // A wheel that closed of itself heard no launcher://close.
    const heard = EVENTS.filter((event) => event in s.lastPayload);
    return { name, open, heldMs, heard, ok: open === wantOpen };
  } catch (e) {
    const heard = EVENTS.filter((event) => event in s.lastPayload);
    throw new Error(`${name}: ${e.message}; the page heard ${heard.join(', ') || 'none of the launcher events'}`);
  }
}

// The launcher's tap time (TAP_MS in the UI's launcher module).
const TAP_MS = 180;

// The X server stamps a key when it handles it: on a busy machine an 80 ms hold can reach it as
// one past the tap time, which is a hold and rightly closes the wheel. Such a trial says nothing
// about short holds, so it is made again.
async function shortHold() {
  const argv = ['xdotool', 'keydown', 'alt+q', 'sleep', '0.08', 'keyup', 'q', 'keyup', 'alt'];
  const tries = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    const result = await trial('held 80 ms', argv, true);
    tries.push(result.heldMs);
    if (!(result.heldMs >= TAP_MS)) return { ...result, tries };
  }
  return { name: 'held 80 ms', open: false, ok: false, tries };
}

const trials = [];
trials.push(await trial('tap', ['xdotool', 'key', 'alt+q'], true));
trials.push(await shortHold());
trials.push(await trial('held 600 ms', ['xdotool', 'keydown', 'alt+q', 'sleep', '0.6', 'keyup', 'q', 'keyup', 'alt'], false));
trials.push(await trial('tap again', ['xdotool', 'key', 'alt+q'], true));
await s.done({ ok: trials.every((t) => t.ok), trials, errors: s.errors });
