import { describe, expect, it } from 'vitest';
import { EditorLibrary, LIST_LIMIT } from '../../src/lib/editorLibrary.svelte';
import { setTransport } from '../../src/lib/transport';
import type { ClipEntry } from '../../src/lib/types';
import { clipEntry } from '../backend-records.mjs';
import { FakeTransport } from './fake-transport';

// A library whose backend lists the given clips, the list changed by assigning to `listed`.
async function library(first: ClipEntry[]) {
  const backend = { listed: first };
  const transport = new FakeTransport({ list_clips: () => backend.listed });
  setTransport(transport);
  const shelf = new EditorLibrary();
  await shelf.reload(
    () => '',
    () => false,
  );
  return { shelf, backend, transport };
}

const open = (path: string) => () => path;
const idle = () => false;
const paths = (clips: ClipEntry[]) => clips.map((c) => c.path);

describe('the editor clip list', () => {
  it('keeps the open clip while the list changes around it', async () => {
    const { shelf, backend, transport } = await library([clipEntry('a'), clipEntry('b')]);
    expect(transport.calls[0].args).toEqual({ limit: LIST_LIMIT });
    backend.listed = [clipEntry('new'), clipEntry('a'), clipEntry('b')];
    expect(await shelf.reload(open('/v/b'), idle)).toBeNull();
    expect(paths(shelf.clips)).toEqual(['/v/new', '/v/a', '/v/b']);
    expect(shelf.indexOf('/v/b')).toBe(2);
  });

  it('puts the next clip of the filtered list in place of the open one removed, and closes on none', async () => {
    const cut = { isCut: true };
    const { shelf, backend } = await library([
      clipEntry('a'),
      clipEntry('b', cut),
      clipEntry('c'),
      clipEntry('d', cut),
    ]);
    shelf.cutFilter = 'cut';
    backend.listed = [clipEntry('a'), clipEntry('c'), clipEntry('d', cut)];
    expect(await shelf.reload(open('/v/b'), idle)).toEqual({ open: '/v/d' });
    backend.listed = [clipEntry('a')];
    expect(await shelf.reload(open('/v/d'), idle)).toEqual({ open: null });
  });

  it('leaves the open clip to an export or a deletion under way, yet takes the new list', async () => {
    const { shelf, backend } = await library([clipEntry('a'), clipEntry('b')]);
    backend.listed = [clipEntry('b')];
    expect(await shelf.reload(open('/v/a'), () => true)).toBeNull();
    expect(paths(shelf.clips)).toEqual(['/v/b']);
    backend.listed = [];
    shelf.deleting = '/v/b';
    expect(await shelf.reload(open('/v/b'), idle)).toBeNull();
    expect(shelf.clips).toEqual([]);
  });

  it('keeps the list it had when the backend cannot list', async () => {
    const { shelf, transport } = await library([clipEntry('a')]);
    transport.replies.list_clips = () => {
      throw 'The clip folder cannot be read';
    };
    expect(await shelf.reload(open('/v/a'), idle)).toBeNull();
    expect(paths(shelf.clips)).toEqual(['/v/a']);
  });
});
