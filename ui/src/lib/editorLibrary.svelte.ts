// The editor's clip list: the library's clips as last read, the list's filters, and what the open
// clip's going from the folder asks of the editor.
import { backend } from './backend';
import { dayRuns } from './clips';
import { filteredClips, gameOptions, indexOfClip, replacementAfterReload, sameClip, type CutFilter } from './editor';
import type { ClipEntry } from './types';

export const LIST_LIMIT = 500;

// The open clip's going: the clip to open in its place, or null to close the editor.
export type Replacement = { open: string | null };

export class EditorLibrary {
  clips = $state<ClipEntry[]>([]);
  cutFilter = $state<CutFilter>('all');
  gameFilter = $state('all');
  modeFilter = $state('all');
  // The clip being moved to the trash: its deletion opens the next one itself.
  deleting = '';

  readonly filters = $derived({ cut: this.cutFilter, game: this.gameFilter, mode: this.modeFilter });
  readonly filtered = $derived(filteredClips(this.clips, this.filters));
  readonly groups = $derived(dayRuns(this.filtered));
  readonly games = $derived(gameOptions(this.clips));

  entry(path: string): ClipEntry | null {
    return this.clips.find((c) => sameClip(c.path, path)) ?? null;
  }

  indexOf(path: string): number {
    return indexOfClip(this.filtered, path);
  }

  // Reads the list again. Answers what the open clip's going asks for; null while it stays, when
  // the list could not be read, or while an export or a deletion is under way (they open a clip
  // of their own once done). Both are read once the list has come.
  async reload(openPath: () => string, exporting: () => boolean): Promise<Replacement | null> {
    let next: ClipEntry[];
    try {
      next = await backend.clips(LIST_LIMIT);
    } catch {
      return null;
    }
    if (!Array.isArray(next)) return null;
    const previous = this.clips;
    this.clips = next;
    if (exporting() || this.deleting) return null;
    const change = replacementAfterReload(previous, next, openPath(), this.filters);
    return change.removed ? { open: change.open } : null;
  }
}
