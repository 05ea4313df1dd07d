// The system's texts that depend on the platform it runs on, in one place: where files go when
// they are thrown away, how it starts with the session, what the default device is called, what
// the key remapper reaches, and what the sound server does. These are the Linux (X11, PulseAudio)
// texts. Texts that promise what only some encoders or windows do take what the program reports.

export const WORDS = {
  trash: 'Trash',
  moveToTrash: 'Move to Trash',
  startWithSession: 'Start when I log in',
  defaultDevice: 'Default · system',
  keyRemapSubtitle: 'Change what keys do in the apps on this X11 desktop',
  keyRemapReach: 'Remaps reach the apps on this X11 display; apps in another session or on Wayland do not see them.',
  indicatorHint: 'Small glass bead in a screen corner',
  cableIntro:
    'The sound server sends all your PC sound into the cable, and Quenda plays it on your devices with your volume and EQ. Clips keep recording your PC sound normally.',
} as const;

// "1 clip", "2 clips": the count and the noun in its singular or plural form.
export function counted(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

// Whether the capture engine encodes in hardware: it names the encoder vendor only then.
export function hardwareEncoder(caps: { vendor?: string } | null | undefined): boolean {
  return !!caps?.vendor;
}
