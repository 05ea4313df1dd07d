import { expect, it } from 'vitest';
import { ICONS } from '../../src/lib/icons';

it('has every icon the views name, and no other', () => {
  const names = `replay save clips cut rec keys camera wave grid gear close plus arrow off square circle text undo
    copy area min max back chev folder play pause trash check mic speaker headphones chat mute sliders lock game
    prev next left right full refresh monitor info warn export cursor line pen marker step blur dropper redo dup
    tofront toback shadow window stop dot film cursor-off timer fill-none fill-soft fill-solid sparkle edit search`;
  expect(Object.keys(ICONS).sort()).toEqual(names.split(/\s+/).sort());
  for (const paths of Object.values(ICONS)) for (const d of paths) expect(d).toMatch(/^M[\d.\- ]/);
});
