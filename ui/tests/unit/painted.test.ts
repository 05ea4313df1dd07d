import { describe, expect, it } from 'vitest';
import { holdReport, reportPainted } from '../../src/lib/painted';

// A window whose animation frames run when the test says, and whose shell counts the reports.
function fakeWindow() {
  const frames: (() => void)[] = [];
  const reports: string[] = [];
  const attributes = new Map<string, string>();
  const root = {
    setAttribute: (name: string, value: string) => attributes.set(name, value),
    removeAttribute: (name: string) => attributes.delete(name),
  };
  const win = {
    document: { documentElement: root },
    requestAnimationFrame: (callback: () => void) => frames.push(callback),
    webkit: { messageHandlers: { quenda: { postMessage: (text: string) => reports.push(JSON.parse(text).type) } } },
  } as unknown as Window;
  const runFrames = async (count: number) => {
    for (let i = 0; i < count; ++i) {
      await Promise.resolve();
      frames.splice(0).forEach((run) => run());
    }
  };
  return { win, reports, runFrames, hidden: () => attributes.has('data-hidden') };
}

describe('the painted report', () => {
  it('tells the shell after the second frame, first at start and again when asked', async () => {
    const { win, reports, runFrames } = fakeWindow();
    reportPainted(win);
    await runFrames(1);
    expect(reports).toEqual([]);
    await runFrames(1);
    expect(reports).toEqual(['painted']);
    win.__quendaReportFrame!();
    await runFrames(2);
    expect(reports).toEqual(['painted', 'painted']);
  });

  it('waits for held content, drawn or failed, before the frames it counts', async () => {
    const { win, reports, runFrames } = fakeWindow();
    reportPainted(win);
    await runFrames(2);
    for (const settle of ['resolve', 'reject'] as const) {
      let end!: (value?: unknown) => void;
      const ready = new Promise((resolve, reject) => (end = settle === 'resolve' ? resolve : reject));
      holdReport(ready);
      const before = reports.length;
      win.__quendaReportFrame!();
      await runFrames(4);
      expect(reports.length, `held until the content is ${settle}d`).toBe(before);
      end();
      await runFrames(3);
      expect(reports.length).toBe(before + 1);
    }
  });

  it('marks the page hidden when the shell hides its window, and shown again when it asks for a frame', async () => {
    const { win, reports, runFrames, hidden } = fakeWindow();
    reportPainted(win);
    expect(hidden()).toBe(false);
    win.__quendaHidden!();
    expect(hidden()).toBe(true);
    win.__quendaReportFrame!();
    expect(hidden()).toBe(false);
    await runFrames(2);
    expect(reports).toEqual(['painted', 'painted']);
  });
});
