// The shell puts a window on the screen only once its page has drawn: the page tells it after its
// first frame, and after the next frame whenever the shell asks (window.__quendaReportFrame, called
// as the window is shown, after the events sent before the show). A frame is drawn once the second
// animation frame after it begins; a hidden page draws nothing, so the report waits until the
// window is mapped. A view whose new content needs more than a frame (a picture still decoding)
// holds the next report until it is ready, so the window never comes with what it showed before.
// While the window is hidden (window.__quendaHidden) the root says so and its animations stand still.
declare global {
  interface Window {
    __quendaReportFrame?: () => void;
    __quendaHidden?: () => void;
  }
}

let held: Promise<unknown> = Promise.resolve();

export function holdReport(ready: Promise<unknown>): void {
  held = ready.catch(() => {});
}

export function reportPainted(win: Window = window): void {
  const post = () => {
    try {
      win.webkit?.messageHandlers?.quenda?.postMessage(JSON.stringify({ type: 'painted' }));
    } catch {
      // No shell to tell (a page opened outside the app).
    }
  };
  const root = win.document.documentElement;
  const tell = () => {
    root.removeAttribute('data-hidden');
    void held.then(() => win.requestAnimationFrame(() => win.requestAnimationFrame(post)));
  };
  win.__quendaReportFrame = tell;
  win.__quendaHidden = () => root.setAttribute('data-hidden', '');
  tell();
}
