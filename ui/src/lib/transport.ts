// The one link between the web UI and the backend.
//
// Wire contract with the app (WebKitGTK script-message bridge):
//
// Page to app: window.webkit.messageHandlers.quenda.postMessage(text), where text is one JSON object:
//   {"type": "invoke", "id": N, "cmd": "get_state", "args": {...}}
//       a command call; N counts up from 1 per page load; args is always an object.
//   {"type": "listen", "event": "replay://state"}
//       the page wants this event from now on (sent once per name, on its first listener).
//   {"type": "unlisten", "event": "replay://state"}
//       the page no longer wants it (sent when its last listener ends).
//   {"type": "window", "id": N, "op": "minimize" | "toggleMaximize" | "isMaximized" | "hide" | "startDrag" |
//    "pickFolder" | "pickFiles" | "setFullscreen" | "shape", ...arguments}
//       an operation on the page's own window, answered like an invoke ("isMaximized": a boolean,
//       "pickFolder": the chosen folder's path or null, "pickFiles": a list of the chosen files' paths or null, the
//       others null). "startDrag" carries the
//       press's screen position ("x", "y", "button") and begins moving the window from there;
//       "pickFolder" carries "title" and "start" and shows the system's folder chooser over the window;
//       "pickFiles" carries "title" and "filters" ([{"name", "extensions": ["mp3", ...]}], matched without
//       regard to case) and shows the system's file chooser with several files selectable.
//       "setFullscreen" carries "fullscreen" (a boolean) and makes the window cover its monitor or not.
//       "shape" carries "x", "y", "width", "height" and "radius": the rounded rectangle the page draws
//       on; where the screen cannot show transparency the window keeps only that.
//   {"type": "painted"}
//       the page has drawn a frame since it loaded, or since the app last called
//       window.__quendaReportFrame() (painted.ts); a window comes onto the screen only once its page has drawn.
//   The app forgets a window's listened names whenever that window loads a new document.
//
// App to page: webkit_web_view_evaluate_javascript with the source
//   window.__quendaReceive(MESSAGE)
// where MESSAGE is one JSON object, written into the source as it is (JSON is a JavaScript expression):
//   {"reply": N, "ok": true, "value": <the command's JSON result, null when it returns nothing>}
//   {"reply": N, "ok": false, "value": "<the error sentence>"}
//       exactly one reply per invoke, carrying the invoke's id.
//   {"event": "replay://state", "payload": <JSON value or null>}
//       an event, delivered only for names the page currently listens to.
//
// A call that carries raw bytes instead of an argument object (the screenshot's pixels) is a
// fetch POST of the bytes to quenda-ipc://localhost/<command> with its headers ("x-width" ...);
// the response body is {"ok": bool, "value": ...}, settled like a reply.
//
// Files and images the app serves to the page (see backend.ts): quenda-asset://localhost/<the
// file's whole path, percent-encoded> for files of the allowed folders, and
// quenda://localhost/frame?t=<stamp> and quenda://localhost/shot?t=<stamp> for the frozen images.
//
// Tests replace the link either by defining window.webkit.messageHandlers.quenda before the page
// loads (the page then talks to that fake through this same contract) or, off the page, by setTransport.

import type { EventName } from './records';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Args = { [key: string]: unknown };
export type Handler = (payload: unknown) => void;

export type WindowOp =
  | 'minimize'
  | 'toggleMaximize'
  | 'isMaximized'
  | 'hide'
  | 'startDrag'
  | 'pickFolder'
  | 'pickFiles'
  | 'setFullscreen'
  | 'shape';

export interface Transport {
  invoke(cmd: string, args: Args): Promise<unknown>;
  invokeRaw(cmd: string, body: BodyInit, headers: Record<string, string>): Promise<unknown>;
  window(op: WindowOp, args?: Args): Promise<unknown>;
  // Resolves with the function that ends this one subscription.
  listen(event: EventName, handler: Handler): Promise<() => void>;
}

type Inbound = { reply: number; ok: boolean; value: unknown } | { event: string; payload: unknown };

interface MessageHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quenda?: MessageHandler } };
    __quendaReceive?: (message: Inbound) => void;
  }
}

export const BRIDGE_MISSING = 'The Quenda backend is not available';
export const RAW_CALL_PREFIX = 'quenda-ipc://localhost/';

async function invokeRaw(cmd: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  let reply: { ok?: unknown; value?: unknown };
  try {
    const response = await fetch(RAW_CALL_PREFIX + encodeURIComponent(cmd), { method: 'POST', body, headers });
    reply = await response.json();
  } catch {
    throw BRIDGE_MISSING;
  }
  if (reply.ok === true) return reply.value ?? null;
  throw String(reply.value);
}

// Serves every caller of the page over the app's script-message bridge.
export function createBridgeTransport(win: Window): Transport {
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners = new Map<string, Set<Handler>>();
  let lastId = 0;

  const post = (message: object) => {
    const handler = win.webkit?.messageHandlers?.quenda;
    if (!handler) throw new Error(BRIDGE_MISSING);
    handler.postMessage(JSON.stringify(message));
  };

  win.__quendaReceive = (message: Inbound) => {
    if ('reply' in message) {
      const call = waiting.get(message.reply);
      if (!call) return;
      waiting.delete(message.reply);
      if (message.ok) call.resolve(message.value);
      else call.reject(String(message.value));
    } else if ('event' in message) {
      for (const handler of [...(listeners.get(message.event) ?? [])]) {
        try {
          handler(message.payload);
        } catch (error) {
          console.error(`listener of ${message.event} failed`, error);
        }
      }
    }
  };

  const request = (message: object) => {
    const id = ++lastId;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      try {
        post({ ...message, id });
      } catch (error) {
        waiting.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  };

  return {
    invoke: (cmd, args) => request({ type: 'invoke', cmd, args }),
    invokeRaw,
    window: (op, args = {}) => request({ ...args, type: 'window', op }),
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        // Told before the name is kept: a failed post leaves the next listener to tell it again.
        post({ type: 'listen', event });
        set = new Set();
        listeners.set(event, set);
      }
      // A wrapper per call, so the same handler listening twice is ended once per call.
      const entry: Handler = (payload) => handler(payload);
      set.add(entry);
      return () => {
        const current = listeners.get(event);
        if (!current?.delete(entry) || current.size > 0) return;
        listeners.delete(event);
        try {
          post({ type: 'unlisten', event });
        } catch {
          // The bridge is gone with the page; nothing left to tell.
        }
      };
    },
  };
}

let current: Transport | null = null;

export function transport(): Transport {
  current ??= createBridgeTransport(window);
  return current;
}

export function setTransport(next: Transport): void {
  current = next;
}
