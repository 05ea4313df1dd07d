// The shell puts a window on the screen only once its page has drawn: the page tells it after its
// first frame, and after the next frame whenever the shell asks (window.__quendaReportFrame, called
// as the window is shown). A frame is drawn once the second animation frame after it begins; a
// hidden page draws nothing, so the report waits until the window is mapped.
declare global {
  interface Window {
    __quendaReportFrame?: () => void;
  }
}

export function reportPainted(win: Window = window): void {
  const tell = () =>
    win.requestAnimationFrame(() =>
      win.requestAnimationFrame(() => {
        try {
          win.webkit?.messageHandlers?.quenda?.postMessage(JSON.stringify({ type: 'painted' }));
        } catch {
          // No shell to tell (a page opened outside the app).
        }
      }),
    );
  win.__quendaReportFrame = tell;
  tell();
}
