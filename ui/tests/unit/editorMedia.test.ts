import { describe, expect, it } from 'vitest';
import { playableUrl } from '../../src/lib/editorMedia';

describe('playableUrl', () => {
  const shell = { 'quenda-asset://localhost/': 'http://127.0.0.1:4000/5ec12e7/' };
  it.each([
    [
      'a file of the media scheme',
      'quenda-asset://localhost/%2Fv%2Fa%20%231.mp4',
      shell,
      'http://127.0.0.1:4000/5ec12e7/%2Fv%2Fa%20%231.mp4',
    ],
    ['another scheme', 'quenda://localhost/frame', shell, 'quenda://localhost/frame'],
    ['a shell that serves none', 'quenda-asset://localhost/%2Fv%2Fa.mp4', {}, 'quenda-asset://localhost/%2Fv%2Fa.mp4'],
  ])('%s', (_, url, addresses, expected) => expect(playableUrl(url, addresses)).toBe(expected));
});
