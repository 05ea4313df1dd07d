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
  // The key X11 calls Super, with the Windows logo on most keyboards.
  superKey: 'Super',
  pcSoundHint: 'Everything the sound server plays: games, apps, browser.',
  speakersHint: 'Your default output in the sound server.',
  speakersUncabled: 'Until then, the sound server plays straight to this device and its fader is its volume there.',
  cableAlreadyDefault: (name: string) =>
    `The sound server already plays everything into ${name}. Turn it on, then choose your speakers or headset, so you hear your PC again.`,
  cableInvite: "Add the PC sound cable so all your PC's sound goes through Quenda. It is made in a moment.",
  cableMake:
    'Quenda adds Hi-Fi Cable to your sound server as a PulseAudio null sink, at once. Nothing is downloaded and no permission is asked.',
  cableMaking: 'Adding the cable to the sound server…',
  cableMakeButtonBusy: 'Adding…',
  cableMade: 'Hi-Fi Cable is in the sound server. Quenda keeps your microphone as the default recording device.',
  cableRestartTitle: 'Add it again after a restart',
  cableRestart:
    'The cable lasts until the sound server stops. After a new login, add it again here. Quenda picks up where you left off.',
  cableOff: 'Turn it off anytime and your previous output is the default again.',
  cableVendorNote:
    'Hi-Fi Cable and VB-CABLE are null sinks of your sound server here. Already have CABLE-A or Hi-Fi Cable? Quenda detects it.',
  outputRefused: "The sound server wouldn't open it",
  mixerOffDescription: "Stop the mixer. Sound plays on the sound server's default device only.",
  voiceCableFound: 'VB-CABLE is available in the sound server.',
  voiceCableMaking: 'Quenda is adding VB-CABLE to the sound server as a PulseAudio null sink.',
  voiceCableMissing:
    'VB-CABLE is not in the sound server yet. Quenda adds it as a PulseAudio null sink; no restart is needed.',
  voiceCableButtonBusy: 'Adding…',
  voiceCableNote: 'VB-CABLE here is a null sink that Quenda makes in your sound server; nothing to download.',
  inputClipping: "Input is clipping. Reduce your microphone's hardware gain or its input level in the sound server.",
  delaySources: 'Hardware, the sound server, and the cable add delay.',
} as const;

// "1 clip", "2 clips": the count and the noun in its singular or plural form.
export function counted(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

// Whether the capture engine encodes in hardware: it names the encoder vendor only then.
export function hardwareEncoder(caps: { vendor?: string } | null | undefined): boolean {
  return !!caps?.vendor;
}
