// Runs a script the smoke host runs in the real web view (app/smoke/*.js) in a Chromium page over
// the fake bridge: window.smoke is stood in for by the page's own helpers.

// The helpers every such script uses; runs in the page.
function smokeBasics() {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  window.smoke = {
    errors: [],
    timeScale: 1,
    sleep,
    async until(test, ms = 20000) {
      const end = Date.now() + ms;
      while (!test()) {
        if (Date.now() > end) throw new Error('timed out waiting for ' + test);
        await sleep(50);
      }
    },
    click(text) {
      const button = [...document.querySelectorAll('button')].find(
        (b) => b.getAttribute('aria-label') === text || b.textContent.trim() === text,
      );
      if (!button) throw new Error('no button ' + text);
      button.click();
    },
    done: (result) => window.__benchDone(result),
  };
}

// Resolves with what the script hands smoke.done. `standIn(...args)` runs in the page after the
// basics and adds what this script needs of the host to window.smoke.
export function runInPage(page, script, standIn, ...args) {
  const standIns = [`(${smokeBasics.toString()})()`, `(${standIn.toString()})(...${JSON.stringify(args)})`];
  return page.evaluate(
    async ([sources, benchSource]) => {
      const finished = new Promise((resolve) => (window.__benchDone = resolve));
      for (const source of sources) new Function(source)();
      (0, eval)(`(async () => {${benchSource}})()`);
      return finished;
    },
    [standIns, script],
  );
}
