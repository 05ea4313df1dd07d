import { describe, expect, it } from 'vitest';
import { backend, fileUrl, frameUrl, shotUrl } from '../../src/lib/backend';
import { setTransport } from '../../src/lib/transport';
import { FakeTransport } from './fake-transport';

describe('backend object', () => {
  it('fills in the documented defaults of the argument objects', async () => {
    const fake = new FakeTransport(new Proxy({}, { has: () => true, get: () => null }));
    setTransport(fake);
    await backend.openFolder();
    await backend.editorLoad('/c.mp4');
    await backend.filmstrip('/c.mp4');
    await backend.peaks('/c.mp4', 2);
    await backend.scanHighlights(['/c.mp4']);
    await backend.recStop();
    await backend.openShot('/s.png');
    await backend.setSettings({ replayEnabled: true } as never);
    expect(fake.calls).toEqual([
      { cmd: 'open_folder', args: { cut: false } },
      { cmd: 'editor_load', args: { path: '/c.mp4', forceProxy: false } },
      { cmd: 'editor_filmstrip', args: { path: '/c.mp4', count: 12 } },
      { cmd: 'editor_peaks', args: { path: '/c.mp4', track: 2, buckets: 1200 } },
      { cmd: 'scan_highlights', args: { paths: ['/c.mp4'], force: false } },
      { cmd: 'rec_stop', args: { discard: false } },
      { cmd: 'open_shot', args: { path: '/s.png', reveal: false } },
      { cmd: 'set_settings', args: { next: { replayEnabled: true }, autostart: undefined } },
    ]);
  });

  it('rejects with the backend sentence verbatim', async () => {
    setTransport(new FakeTransport({ save_replay: () => Promise.reject('A save is already in progress') }));
    await expect(backend.save()).rejects.toBe('A save is already in progress');
  });
});

describe('file and image URLs', () => {
  it('encodes the whole path, and an empty path gives an empty URL', () => {
    expect(fileUrl('')).toBe('');
    expect(fileUrl('/home/p/Videos/Quenda/Clip #1 ?.mp4')).toBe(
      'quenda-asset://localhost/%2Fhome%2Fp%2FVideos%2FQuenda%2FClip%20%231%20%3F.mp4',
    );
    expect(fileUrl('C:\\Vidéos\\a.mp4')).toBe('quenda-asset://localhost/C%3A%5CVid%C3%A9os%5Ca.mp4');
  });

  it('loads the frozen images with the opening stamp', () => {
    expect(frameUrl(17)).toBe('quenda://localhost/frame?t=17');
    expect(shotUrl('1765800000123')).toBe('quenda://localhost/shot?t=1765800000123');
  });
});
