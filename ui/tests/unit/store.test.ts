import { describe, expect, it } from 'vitest';
import { backend, listen } from '../../src/lib/backend';
import { CLIP_LIST_LIMIT, createStore, initialState } from '../../src/lib/store.svelte';
import { setTransport } from '../../src/lib/transport';
import type { ReplayState } from '../../src/lib/types';
import { replayState } from '../backend-records.mjs';
import { FakeTransport, settle } from './fake-transport';

class FakeRoot {
  attributes: Record<string, string> = {};
  setAttribute(name: string, value: string) {
    this.attributes[name] = value;
  }
}

const replay = (extra: Partial<ReplayState> = {}) => replayState({ source: 'desktop', ...extra });

const snapshot = (extra: object = {}) => ({
  settings: { replayEnabled: true, reduceTransparency: true, reduceMotion: false, hotkeySave: 'Ctrl+Shift+F10' },
  replay: replay(),
  caps: { encoders: ['nvenc'] },
  devices: { outputs: [], inputs: [], monitors: [] },
  autostart: true,
  disk: { free: 10, total: 100, drive: 'C:' },
  version: '1.2.1',
  voice: { state: 'active', message: '', enabled: true, devices: null, meters: null, activeConfig: null },
  audio: { mixer: { state: 'on' }, clipVoice: { state: 'listening' } },
  ...extra,
});

let fake: FakeTransport;
let root: FakeRoot;

function start(replies: Record<string, unknown> = {}) {
  fake = new FakeTransport({
    get_state: snapshot(),
    update_state: { state: 'current', latest: '1.2.1' },
    rec_state: { phase: 'idle', startedAt: 0 },
    list_clips: [{ path: '/clips/a.mp4' }],
    disk_info: { free: 5, total: 100, drive: 'C:' },
    refresh_devices: { outputs: ['speakers'] },
    ...replies,
  });
  setTransport(fake);
  root = new FakeRoot();
  return createStore(backend, listen, root as unknown as Element);
}

describe('store start', () => {
  it('starts from the initial values', () => {
    const state = initialState();
    expect(state.ready).toBe(false);
    expect(state.replay.state).toBe('disabled');
    expect(state.audio.mixer.windowsVolume).toBe(100);
    expect(state.update.state).toBe('idle');
    expect(state.rec).toEqual({ phase: 'idle', startedAt: 0 });
    expect(state.clips).toEqual([]);
  });

  it('copies the snapshot, applies the look, subscribes in order and loads the secondary state', async () => {
    const store = start();
    await store.init();
    const s = store.state;
    expect(s.ready).toBe(true);
    expect(s.settings?.hotkeySave).toBe('Ctrl+Shift+F10');
    expect(s.caps).toEqual({ encoders: ['nvenc'] });
    expect(s.autostart).toBe(true);
    expect(s.version).toBe('1.2.1');
    expect(s.voice.state).toBe('active');
    expect(s.audio.clipVoice.state).toBe('listening');
    expect(root.attributes).toEqual({ 'data-reduce-transparency': 'true', 'data-reduce-motion': 'false' });
    expect(fake.listens).toEqual([
      'replay://state',
      'replay://status',
      'app://settings',
      'voice://state',
      'voice://meters',
      'mixer://state',
      'voicecmd://state',
      'update://state',
      'app://caps',
      'rec://state',
      'library://changed',
    ]);
    expect(s.update.state).toBe('current');
    expect(s.clips).toEqual([{ path: '/clips/a.mp4' }]);
    expect(s.clipsLoading).toBe(false);
    expect(fake.calls.find((c) => c.cmd === 'list_clips')?.args).toEqual({ limit: CLIP_LIST_LIMIT });
    expect(fake.count('refresh_devices')).toBe(0);
  });

  it('takes the capabilities from the replay state when the snapshot has none', async () => {
    const store = start({ get_state: snapshot({ caps: null, replay: replay({ caps: { encoders: ['x264'] } }) }) });
    await store.init();
    expect(store.state.caps).toEqual({ encoders: ['x264'] });
  });

  it('lists the devices when the snapshot has none, and keeps values whose refresh fails', async () => {
    const fail = () => Promise.reject('The capture engine exited');
    const store = start({ get_state: snapshot({ devices: null }), update_state: fail, rec_state: fail });
    await store.init();
    expect(store.state.devices).toEqual({ outputs: ['speakers'] });
    expect(store.state.update.state).toBe('idle');
    expect(store.state.rec.phase).toBe('idle');
  });

  it('keeps the initial voice, audio and disk when the snapshot lacks them', async () => {
    const partial = snapshot();
    for (const key of ['voice', 'audio', 'disk', 'version']) delete (partial as Record<string, unknown>)[key];
    const store = start({ get_state: partial });
    await store.init();
    expect(store.state.voice.state).toBe('disabled');
    expect(store.state.audio.mixer.state).toBe('off');
    expect(store.state.disk).toEqual({ free: 0, total: 0, drive: '' });
    expect(store.state.version).toBe('');
  });

  it('keeps the update state when the backend has none yet', async () => {
    const store = start({ update_state: null });
    await store.init();
    expect(store.state.update.state).toBe('idle');
  });

  it('shows an empty list when the clip list fails', async () => {
    const store = start({ list_clips: () => Promise.reject('Could not read the clip folder') });
    await store.init();
    expect(store.state.clips).toEqual([]);
    expect(store.state.clipsLoading).toBe(false);
  });
});

describe('store events', () => {
  async function started() {
    const store = start();
    await store.init();
    return store;
  }

  it('replaces state from each event, merging only where the event carries a part', async () => {
    const store = await started();
    const s = store.state;
    fake.emit('replay://state', replay({ state: 'recovering', message: 'Engine restarted' }));
    expect(s.replay.state).toBe('recovering');

    fake.emit('replay://status', { source: 'game', game: 'VALORANT', recordingSeconds: 12, bufferedSeconds: 30 });
    expect(s.replay).toMatchObject({
      state: 'recovering',
      message: 'Engine restarted',
      source: 'game',
      game: 'VALORANT',
      recordingSeconds: 12,
      status: { bufferedSeconds: 30 },
    });

    fake.emit('app://settings', { replayEnabled: false, reduceTransparency: false, reduceMotion: true });
    expect(s.settings?.replayEnabled).toBe(false);
    expect(root.attributes['data-reduce-motion']).toBe('true');
    expect(root.attributes['data-reduce-transparency']).toBe('false');

    fake.emit('voice://meters', { inputDb: -20, outputDb: -24 });
    expect(s.voice).toMatchObject({ state: 'active', meters: { inputDb: -20 } });
    fake.emit('voice://state', { state: 'error', message: 'No microphone', meters: null });
    expect(s.voice).toMatchObject({ state: 'error', meters: null });

    fake.emit('mixer://state', { state: 'recovering' });
    expect(s.audio).toMatchObject({ mixer: { state: 'recovering' }, clipVoice: { state: 'listening' } });
    fake.emit('voicecmd://state', { state: 'paused' });
    expect(s.audio).toMatchObject({ mixer: { state: 'recovering' }, clipVoice: { state: 'paused' } });

    fake.emit('update://state', { state: 'downloading', latest: '1.3.0' });
    expect(s.update).toEqual({ state: 'downloading', latest: '1.3.0' });
    fake.emit('app://caps', { encoders: [] });
    expect(s.caps).toEqual({ encoders: [] });
    fake.emit('rec://state', { phase: 'recording', startedAt: 1000, gif: false });
    expect(s.rec).toEqual({ phase: 'recording', startedAt: 1000, gif: false });
  });

  it('reloads the clips and the disk on every library change, keeping the last announced path', async () => {
    const store = await started();
    const before = fake.count('list_clips');
    fake.replies.list_clips = [{ path: '/clips/b.mp4' }, { path: '/clips/a.mp4' }];
    fake.emit('library://changed', { path: '/clips/b.mp4' });
    fake.emit('library://changed', { deleted: '/clips/a.mp4' });
    await settle();
    expect(fake.count('list_clips')).toBe(before + 2);
    expect(fake.count('disk_info')).toBe(2);
    expect(store.state.freshPath).toBe('/clips/b.mp4');
    expect(store.state.clips).toHaveLength(2);
    expect(store.state.disk.free).toBe(5);
    fake.emit('library://changed', {});
    fake.emit('library://changed', null);
    await settle();
    expect(fake.count('list_clips')).toBe(before + 4);
  });

  it('keeps the newest clip list when replies arrive out of order', async () => {
    const store = await started();
    const pending: ((v: unknown) => void)[] = [];
    fake.replies.list_clips = () => new Promise((resolve) => pending.push(resolve));
    fake.emit('library://changed', {});
    fake.emit('library://changed', {});
    pending[1]([{ path: 'new' }]);
    await settle();
    expect(store.state.clipsLoading).toBe(false);
    pending[0]([{ path: 'old' }]);
    await settle();
    expect(store.state.clips).toEqual([{ path: 'new' }]);
  });
});
