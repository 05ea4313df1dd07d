import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { counted, hardwareEncoder, WORDS } from '../../src/lib/words';

// Every source file of the UI but the table of platform words.
function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(name) && name !== 'words.ts' ? [path] : [];
  });
}

describe('platform words', () => {
  it('counts with the singular for one and the plural for the rest', () => {
    for (const [n, text] of [
      [0, '0 clips'],
      [1, '1 clip'],
      [2, '2 clips'],
      [300, '300 clips'],
    ] as const) {
      expect(counted(n, 'clip')).toBe(text);
    }
    expect(counted(1, 'reply', 'replies')).toBe('1 reply');
    expect(counted(3, 'reply', 'replies')).toBe('3 replies');
  });

  it('calls an encoder hardware only when the engine names its vendor', () => {
    expect(hardwareEncoder({ vendor: 'vaapi' })).toBe(true);
    expect(hardwareEncoder({ vendor: '' })).toBe(false);
    expect(hardwareEncoder(null)).toBe(false);
  });

  it('gives the Linux texts, and no page says the Windows ones or promises what Linux does not do', () => {
    expect(WORDS.moveToTrash).toBe('Move to Trash');
    expect(WORDS.startWithSession).toBe('Start when I log in');
    expect(WORDS.defaultDevice).toBe('Default · system');
    const banned = [
      'Recycle Bin',
      'Start with Windows',
      'Default · Windows',
      'everywhere in Windows',
      'running as administrator',
      'hidden from recordings',
      'never shows our controls',
      'Windows sends all its sound',
      "'HW'",
      'Windows plays',
      'Windows default',
      'Windows volume',
      'Windows prompt',
      'Windows asks',
      'Windows goes back',
      'Restart Windows',
      'Windows restart',
      'Windows input level',
      "Windows' default device",
      "Windows wouldn't",
      'Hardware, Windows',
      'Windows key',
      "'Left Windows'",
      'Downloading the cable',
      'Install Driver',
      'donationware',
      'Takes about a minute',
    ];
    const found = sources(join(__dirname, '../../src')).flatMap((path) => {
      const text = readFileSync(path, 'utf8');
      return banned.filter((phrase) => text.includes(phrase)).map((phrase) => `${path}: ${phrase}`);
    });
    expect(found).toEqual([]);
  });

  it('names the sound server and never Windows, an installer or a restart of the computer in its own texts', () => {
    const texts = Object.values(WORDS).map((word) => (typeof word === 'function' ? word('Hi-Fi Cable') : word));
    for (const text of texts) {
      expect(text).not.toMatch(/Windows|administrator|installer|Restart your|donationware/);
    }
    expect(WORDS.cableMake).toContain('PulseAudio null sink');
    expect(WORDS.cableAlreadyDefault('Hi-Fi Cable')).toBe(
      'The sound server already plays everything into Hi-Fi Cable. Turn it on, then choose your speakers or headset, so you hear your PC again.',
    );
  });
});
