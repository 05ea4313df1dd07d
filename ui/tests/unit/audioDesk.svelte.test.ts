import { afterEach, describe, expect, it, vi } from 'vitest';
import { AudioDesk } from '../../src/lib/audioDesk.svelte';
import { store } from '../../src/lib/store.svelte';
import { setTransport } from '../../src/lib/transport';
import type { MixerConfig } from '../../src/lib/types';
import { mixerChannel, mixerState } from '../backend-records.mjs';
import { FakeTransport } from './fake-transport';

// The page's state with the mixer settings given, on a backend that answers set_audio with the
// mixer off.
function desk(audio: Partial<MixerConfig>) {
  store.state.settings = { audio } as never;
  store.state.audio = { mixer: mixerState(), clipVoice: store.state.audio.clipVoice };
  const transport = new FakeTransport({ set_audio: { mixer: mixerState(), clipVoice: store.state.audio.clipVoice } });
  setTransport(transport);
  return { desk: new AudioDesk(), transport };
}

afterEach(() => vi.useRealTimers());

describe('the Audio page', () => {
  it('removing a device before the chosen one keeps that one chosen, and saves at once', async () => {
    vi.useFakeTimers();
    const { desk: d, transport } = desk({
      enabled: true,
      devices: [mixerChannel('a'), mixerChannel('b'), mixerChannel('c')],
    });
    d.selected = 'dev2';
    const first = d.lanes.find((l) => l.key === 'dev0')!;
    d.removeDevice(first);
    expect(d.selected).toBe('dev1');
    expect(d.mixerCopy.devices.map((c) => c.id)).toEqual(['b', 'c']);
    await vi.advanceTimersByTimeAsync(0);
    const sent = transport.calls.find((c) => c.cmd === 'set_audio')?.args.next as MixerConfig;
    expect(sent.devices.map((c) => c.id)).toEqual(['b', 'c']);
  });

  it('a fader sends one save for a burst of moves', async () => {
    vi.useFakeTimers();
    const { desk: d, transport } = desk({ enabled: true, devices: [mixerChannel('a')] });
    const lane = d.lanes.find((l) => l.key === 'dev0')!;
    for (const value of [90, 80, 70]) d.setVolume(lane, value);
    await vi.advanceTimersByTimeAsync(2000);
    expect(transport.count('set_audio')).toBe(1);
    expect((transport.calls[0].args.next as MixerConfig).devices[0].volume).toBe(70);
  });
});
