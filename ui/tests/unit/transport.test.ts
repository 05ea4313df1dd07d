import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, createBridgeTransport } from '../../src/lib/transport';

// A window with the app's message handler, recording what the page posts.
function bridgeWindow(withHandler = true) {
  const posted: Record<string, unknown>[] = [];
  const win = {
    webkit: withHandler
      ? { messageHandlers: { quenda: { postMessage: (t: string) => posted.push(JSON.parse(t)) } } }
      : undefined,
  } as unknown as Window;
  return { win, posted, receive: (m: unknown) => win.__quendaReceive!(m as never) };
}

describe('script-message bridge', () => {
  it('posts each call with its own id and settles it by the matching reply', async () => {
    const { win, posted, receive } = bridgeWindow();
    const link = createBridgeTransport(win);
    const first = link.invoke('list_clips', { limit: 300 });
    const second = link.invoke('save_replay', {});
    expect(posted).toEqual([
      { type: 'invoke', cmd: 'list_clips', args: { limit: 300 }, id: 1 },
      { type: 'invoke', cmd: 'save_replay', args: {}, id: 2 },
    ]);
    receive({ reply: 2, ok: false, value: 'Instant Replay is off' });
    receive({ reply: 1, ok: true, value: [{ path: 'a' }] });
    receive({ reply: 1, ok: true, value: 'a second reply is dropped' });
    await expect(first).resolves.toEqual([{ path: 'a' }]);
    await expect(second).rejects.toBe('Instant Replay is off');
  });

  it('tells the app a name once on its first listener and again when the last one ends', async () => {
    const { win, posted, receive } = bridgeWindow();
    const link = createBridgeTransport(win);
    const seen: unknown[] = [];
    const stopA = await link.listen('replay://state', (p) => seen.push(['a', p]));
    const stopB = await link.listen('replay://state', (p) => seen.push(['b', p]));
    receive({ event: 'replay://state', payload: { state: 'active' } });
    receive({ event: 'library://changed', payload: {} });
    stopA();
    stopA();
    receive({ event: 'replay://state', payload: null });
    stopB();
    expect(seen).toEqual([
      ['a', { state: 'active' }],
      ['b', { state: 'active' }],
      ['b', null],
    ]);
    expect(posted).toEqual([
      { type: 'listen', event: 'replay://state' },
      { type: 'unlisten', event: 'replay://state' },
    ]);
  });

  it('keeps delivering to the other listeners when one throws', async () => {
    const { win, receive } = bridgeWindow();
    const link = createBridgeTransport(win);
    const seen: unknown[] = [];
    await link.listen('app://settings', () => {
      throw new Error('view bug');
    });
    await link.listen('app://settings', (p) => seen.push(p));
    const error = console.error;
    console.error = () => {};
    receive({ event: 'app://settings', payload: 1 });
    console.error = error;
    expect(seen).toEqual([1]);
  });

  it('tells the app again on the next listener when telling it failed', async () => {
    const { win, posted, receive } = bridgeWindow();
    const link = createBridgeTransport(win);
    const handler = win.webkit!.messageHandlers!.quenda!;
    const postMessage = handler.postMessage;
    handler.postMessage = () => {
      throw new Error('bridge not ready');
    };
    await expect(link.listen('replay://state', () => {})).rejects.toThrow('bridge not ready');
    handler.postMessage = postMessage;
    const seen: unknown[] = [];
    await link.listen('replay://state', (p) => seen.push(p));
    receive({ event: 'replay://state', payload: { state: 'active' } });
    expect(posted).toEqual([{ type: 'listen', event: 'replay://state' }]);
    expect(seen).toEqual([{ state: 'active' }]);
  });

  it('fails calls with a sentence when the page has no bridge', async () => {
    const link = createBridgeTransport(bridgeWindow(false).win);
    await expect(link.invoke('get_state', {})).rejects.toBe(BRIDGE_MISSING);
    await expect(link.window('minimize')).rejects.toBe(BRIDGE_MISSING);
  });
});

describe('raw calls', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('posts the bytes with their headers and settles by the response', async () => {
    const requests: [string, RequestInit][] = [];
    const replies = [
      { ok: true, value: null },
      { ok: false, value: 'No screenshot is open' },
    ];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      requests.push([url, init]);
      return { json: async () => replies.shift() };
    });
    const link = createBridgeTransport(bridgeWindow().win);
    const pixels = new Uint8Array(16);
    const headers = { 'x-width': '2', 'x-height': '2', 'x-save': '1' };
    await expect(link.invokeRaw('shot_finish', pixels, headers)).resolves.toBeNull();
    await expect(link.invokeRaw('shot_finish', pixels, headers)).rejects.toBe('No screenshot is open');
    expect(requests[0]).toEqual(['quenda-ipc://localhost/shot_finish', { method: 'POST', body: pixels, headers }]);
  });

  it('fails with a sentence when the app does not answer', async () => {
    vi.stubGlobal('fetch', async () => Promise.reject(new TypeError('Failed to fetch')));
    const link = createBridgeTransport(bridgeWindow().win);
    await expect(link.invokeRaw('shot_finish', new Uint8Array(4), {})).rejects.toBe(BRIDGE_MISSING);
  });
});
