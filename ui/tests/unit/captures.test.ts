import { describe, expect, it } from 'vitest';
import { captureName, emptyCapturesText, filterCaptures } from '../../src/lib/captures';
import {
  THUMBS_KEPT,
  clipDuration,
  cutBadge,
  cutFolder,
  forgetThumb,
  highlightBadge,
  knownThumb,
  rememberThumb,
} from '../../src/lib/tile';

describe('captures', () => {
  it('names a capture by its file without the extension, in any case', () => {
    const cases: [string, string][] = [
      ['/home/u/Pictures/Quenda/Screenshot 2025-01-02 10-11-12.PNG', 'Screenshot 2025-01-02 10-11-12'],
      ['D:\\Caps\\Screenshot 2025-01-02 10-11-12.PNG', 'Screenshot 2025-01-02 10-11-12'],
      ['/c/Recording.mp4', 'Recording'],
      ['/c/party.GIF', 'party'],
      ['/c/photo.jpg', 'photo'],
      ['/c/photo.jpeg', 'photo.jpeg'],
      ['/c/a.png.mp4', 'a.png'],
    ];
    for (const [path, name] of cases) expect(captureName(path)).toBe(name);
  });

  it('lists GIFs among the recordings', () => {
    const list = [
      { path: 'a.png', kind: 'image', modified: 0, size: 0 },
      { path: 'b.mp4', kind: 'video', modified: 0, size: 0 },
      { path: 'c.gif', kind: 'gif', modified: 0, size: 0 },
    ];
    expect(filterCaptures(list, 'video').map((c) => c.path)).toEqual(['b.mp4', 'c.gif']);
    expect(filterCaptures(list, 'image').map((c) => c.path)).toEqual(['a.png']);
    expect(filterCaptures(list, 'all')).toHaveLength(3);
  });

  it('explains an empty list', () => {
    const keys = { hotkeyShotArea: 'Alt+Shift+4', hotkeyRecScreen: 'Alt+Shift+6' };
    expect(emptyCapturesText('image', { ...keys, shotSave: false })).toBe(
      'Saving is off, so screenshots only go to the clipboard.',
    );
    expect(emptyCapturesText('video', { ...keys, shotSave: false })).toBe(
      'No recordings yet. Press Alt+Shift+6 to record an area.',
    );
    expect(emptyCapturesText('image', { ...keys, shotSave: true })).toBe(
      'Nothing yet. Press Alt+Shift+4 to grab an area, or Alt+Shift+6 to record one.',
    );
  });
});

describe('clip tile', () => {
  const ev = (t: number, kind: string) => ({ t, kind, label: '' });

  it('badges kills per round and an ace', () => {
    expect(
      highlightBadge({ events: [ev(10, 'kill'), ev(65, 'round'), ev(70, 'kill'), ev(80, 'kill'), ev(120, 'ace')] }),
    ).toBe('2K / 1K · ACE');
    expect(highlightBadge({ events: [ev(10, 'kill'), ev(20, 'ace'), ev(30, 'ace')] })).toBe('1K · ACE');
    expect(highlightBadge({ events: [ev(1, 'ability'), ev(2, 'ability')] })).toBe('');
  });

  it('shows the cut state and the cut folder', () => {
    expect(cutBadge({ cuts: ['a', 'b'], trimmed: false, isCut: false })).toEqual({ kind: 'cuts', text: '✓ CUT ×2' });
    expect(cutBadge({ cuts: [], trimmed: true, isCut: true })).toEqual({ kind: 'trimmed' });
    expect(cutBadge({ cuts: [], trimmed: false, isCut: true })).toEqual({ kind: 'cut' });
    expect(cutBadge({ cuts: [], trimmed: false, isCut: false })).toBeNull();
    expect(cutFolder('/home/p/Videos/VALORANT/Cut/a.mp4')).toBe('VALORANT/Cut');
    expect(cutFolder('C:\\Videos\\VALORANT\\Cut\\a.mp4')).toBe('VALORANT\\Cut');
    expect(clipDuration({ probe: { duration: 12.5 } })).toBe(12.5);
    expect(clipDuration({ probe: null })).toBe(0);
  });
});

describe('known thumbnails', () => {
  it('gives what was remembered by file state, forgets on request and past the most kept', () => {
    rememberThumb('["a.mp4",1,2]', 'quenda://localhost/file/a.jpg');
    expect(knownThumb('["a.mp4",1,2]')).toBe('quenda://localhost/file/a.jpg');
    expect(knownThumb('["a.mp4",1,3]')).toBeUndefined();
    forgetThumb('["a.mp4",1,2]');
    expect(knownThumb('["a.mp4",1,2]')).toBeUndefined();
    for (let i = 0; i <= THUMBS_KEPT; ++i) rememberThumb(`k${i}`, `u${i}`);
    expect(knownThumb('k0')).toBeUndefined();
    expect(knownThumb(`k${THUMBS_KEPT}`)).toBe(`u${THUMBS_KEPT}`);
  });
});
