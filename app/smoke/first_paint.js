// Every window kind shown as the program shows it, timed from the X server's side: when the
// window first lies on the screen and when the screen shows it drawn. No window may be on the
// screen undrawn (black) for long, each is drawn within its bound, and all windows share one web
// process. The windows drawn ahead (the toast, the indicators, the recording bar, the launcher) come onto the screen
// only once their page drew what it was sent for this showing, never with their last frame. Runs s.runs times (QUENDA_SMOKE_RUNS) and prints the median of each kind, with the
// memory of this program's processes.
const s = window.smoke;
const screenRect = () => [0, 0, Math.round(screen.width * devicePixelRatio), Math.round(screen.height * devicePixelRatio)];
const area = () => [100, 100, 740, 460].map((v) => Math.round(v * devicePixelRatio));
// Each kind: its title, how the program shows it, and how it goes away again.
const kinds = {
  hud: ['Quenda toast', ['toast', { kind: 'success', title: 'Instant Replay ready', detail: 'Alt+F10 saves the last 30 s' }], [['hide', { label: 'hud' }]]],
  indicator: ['Quenda indicator', ['indicator', { state: 'active', recording: true, saving: false }], [['hide', { label: 'indicator' }]]],
  // Hidden through the program's own entry, which keeps its record of the placement: hidden
  // around it, the next showing found the indicator placed already and did nothing.
  'mic-indicator': ['Quenda microphone', ['mic', { enabled: true, state: 'active' }], [['mic', { enabled: false }]]],
  launcher: ['Quenda launcher', ['launcher', null], [['hide', { label: 'launcher' }]]],
  recbar: ['Quenda recording', ['recarea', { monitor: screenRect(), area: area() }], [['hide', { label: 'recbar' }], ['hide', { label: 'recframe' }]]],
  main: ['Quenda', ['show', { label: 'main' }], []],
};
// A window the page has not drawn may lie on the screen this long (an exposure's repaint).
const undrawnBound = 150 * s.timeScale;
// The shell's own bound for a page that never reports a frame, with room for a loaded machine.
const drawnBound = 3000 * s.timeScale;
// The smoke's Voice Studio is off and says so every second, which hides the microphone indicator:
// a showing it undid before the window reached the screen is timed again, a few times at most.
const undoneBy = { 'mic-indicator': 3 };
const undone = {};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  await s.until(() => document.querySelector('.replay-page'));
  await s.emit('rec://state', { phase: 'recording', startedAt: Date.now() });
  const ids = {};
  for (const [kind, [title]] of Object.entries(kinds)) ids[kind] = await s.windowId(title);
  const times = Object.fromEntries(Object.keys(kinds).map((kind) => [kind, []]));
  for (let run = 0; run < s.runs; ++run) {
    for (const [kind, [, [what, payload], away]] of Object.entries(kinds)) {
      if (kind === 'main') {
        await s.shell('hide', { label: 'main' });
        await s.sleep(300);
      }
      let time = await s.firstPaint(ids[kind], what, payload);
      for (let retake = 0; retake < (undoneBy[kind] ?? 0) && time.onScreenMs < 0; ++retake) {
        undone[kind] = (undone[kind] ?? 0) + 1;
        time = await s.firstPaint(ids[kind], what, payload);
      }
      times[kind].push(time);
      for (const [entry, argument] of away) await s.shell(entry, argument);
      await s.sleep(300);
    }
  }
  const processes = await s.processes();
  const web = processes.filter((p) => p.name === 'WebKitWebProcess');
  const sum = (list, key) => Math.round(list.reduce((total, p) => total + p[key], 0) / 1024);
  const summary = Object.fromEntries(Object.entries(times).map(([kind, list]) => [kind, {
    drawnMs: Math.round(median(list.map((t) => t.drawnMs))),
    undrawnMs: Math.round(median(list.map((t) => (t.onScreenMs < 0 ? 0 : t.drawnMs - t.onScreenMs)))),
  }]));
  const late = Object.entries(times).filter(([kind, list]) =>
    list.some((t) => t.drawnMs < 0 || t.drawnMs > drawnBound || t.drawnMs - t.onScreenMs > undrawnBound));
  const ok = s.errors.length === 0 && late.length === 0 && web.length === 1;
  await s.done({
    ok,
    runs: s.runs,
    firstPaint: summary,
    late: late.map(([kind, list]) => ({ kind, list })),
    undone,
    webProcesses: web.length,
    memoryMb: {
      all: { rss: sum(processes, 'rssKb'), pss: sum(processes, 'pssKb') },
      web: { rss: sum(web, 'rssKb'), pss: sum(web, 'pssKb') },
      byProcess: processes.map((p) => ({ name: p.name, rss: Math.round(p.rssKb / 1024), pss: Math.round(p.pssKb / 1024) })),
    },
    errors: s.errors,
  });
} catch (error) {
  await s.done({ ok: false, error: String(error?.message || error), errors: s.errors });
}
