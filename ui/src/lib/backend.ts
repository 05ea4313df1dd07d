// The backend object: one method per command, each sending exactly its argument object.
import type {
  AudioState,
  ClipEntry,
  DiskInfo,
  ExportRequest,
  KeyRule,
  MixerConfig,
  RecState,
  Settings,
  StateSnapshot,
  UpdateStatus,
  VoiceConfig,
  VoiceState,
} from './types';
import type { EventName } from './records';
import { transport, type Args, type Handler } from './transport';

function call<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return transport().invoke(cmd, args) as Promise<T>;
}

export const backend = {
  voiceProbe: () => call('voice_probe'),
  voiceEnable: (e: boolean) => call<VoiceState>('voice_enable', { enabled: e }),
  voiceConfigure: (c: VoiceConfig) => call<Settings['voice']>('voice_configure', { next: c }),
  micIndicator: (e: boolean) => call<null>('set_mic_indicator', { enabled: e }),
  voiceInstall: () => call<null>('voice_install'),
  voiceVendor: () => call<null>('voice_vendor'),
  voiceUseRecording: (d?: string | null) => call<null>('voice_use_recording', { expectedMicDevice: d }),
  state: () => call<StateSnapshot>('get_state'),
  refreshDevices: () => call('refresh_devices'),
  probeCaps: () => call('probe_caps'),
  setSettings: (s: Settings, a?: boolean | null) =>
    call<{ outcome: string }>('set_settings', { next: s, autostart: a }),
  setReplayEnabled: (e: boolean) => call<null>('set_replay_enabled', { enabled: e }),
  save: () => call('save_replay'),
  toggleRecording: () => call('toggle_recording_cmd'),
  clips: (n?: number | null) => call<ClipEntry[]>('list_clips', { limit: n }),
  thumb: (p: string) => call<string | null>('clip_thumbnail', { path: p }),
  deleteClip: (p: string) => call<null>('delete_clip', { path: p }),
  deleteClips: (ps: string[]) => call<unknown[]>('delete_clips', { paths: ps }),
  reveal: (p: string) => call<null>('reveal_clip', { path: p }),
  openFolder: (cut = false) => call<null>('open_folder', { cut }),
  openEditor: (p?: string | null) => call<null>('open_editor', { path: p }),
  editorLoad: (p: string, force = false) => call('editor_load', { path: p, forceProxy: force }),
  filmstrip: (p: string, n = 12) => call<unknown[]>('editor_filmstrip', { path: p, count: n }),
  editorKeyframes: (p: string) => call<number[]>('editor_keyframes', { path: p }),
  peaks: (p: string, track: number, buckets = 1200) => call('editor_peaks', { path: p, track, buckets }),
  exportClip: (r: ExportRequest) => call<string>('export_clip', { req: r }),
  cancelExport: () => call<null>('cancel_export'),
  scanHighlights: (ps: string[], force = false) => call<null>('scan_highlights', { paths: ps, force }),
  disk: () => call<DiskInfo>('disk_info'),
  hideLauncher: () => call<null>('hide_launcher'),
  hideToast: () => call<null>('hide_toast'),
  launcherAction: (id: string) => call<null>('launcher_action', { action: id }),
  setKeyRemap: (e: boolean, rules: KeyRule[]) => call<Settings>('set_key_remap', { enabled: e, rules }),
  keyRemapPause: (p: boolean) => call<null>('key_remap_pause', { paused: p }),
  shotTake: (kind: string) => call<null>('shot_take', { kind }),
  recStop: (discard = false) => call<null>('rec_stop', { discard }),
  recState: () => call<RecState>('rec_state'),
  setCapturePrefs: (p: Partial<Settings>) => call<Settings>('set_capture_prefs', { prefs: p }),
  copyCapture: (p: string) => call<null>('copy_capture', { path: p }),
  deleteCapture: (p: string) => call<null>('delete_capture', { path: p }),
  shots: () => call<unknown[]>('list_shots'),
  openShot: (p: string, reveal = false) => call<null>('open_shot', { path: p, reveal }),
  openShotFolder: () => call<null>('open_shot_folder'),
  setShotPrefs: (save: boolean, dir: string) => call<Settings>('set_shot_prefs', { save, dir }),
  setAudio: (c: MixerConfig) => call<AudioState>('set_audio', { next: c }),
  audioState: () => call<AudioState>('audio_state'),
  audioLevels: () => call<{ pcPeak: number; mePeak: number; outputs: { id: string; peak: number }[] }>('audio_levels'),
  setWindowsVolume: (v: number, m: boolean) => call<null>('set_windows_volume', { volume: v, muted: m }),
  clipVoiceTest: () => call<null>('clip_voice_test'),
  installPcCable: () => call<null>('audio_install_cable'),
  replySounds: () => call<{ folder: string; sounds: string[] }>('reply_sounds'),
  openReplySounds: () => call<null>('open_reply_sounds'),
  addReplySounds: (ps: string[]) => call<{ folder: string; sounds: string[] }>('add_reply_sounds', { paths: ps }),
  previewReplySound: (n: string) => call<null>('preview_reply_sound', { name: n }),
  openSoundSettings: () => call<null>('open_sound_settings'),
  quit: () => call<null>('quit'),
  updateState: () => call<UpdateStatus | null>('update_state'),
  updateCheck: () => call<null>('update_check'),
  updateDownload: () => call<null>('update_download'),
  updateInstall: () => call<null>('update_install'),
};

export type Backend = typeof backend;

// Hands the handler the event's payload alone; resolves with the function that ends the subscription.
export function listen<T = unknown>(event: EventName, handler: (payload: T) => void): Promise<() => void> {
  return transport().listen(event, handler as Handler);
}

// The app serves files of its allowed folders under this scheme, the path percent-encoded whole.
export const ASSET_PREFIX = 'quenda-asset://localhost/';
// The app's frozen images: the launcher's backdrop and the screenshot overlay's screen.
export const IMAGE_PREFIX = 'quenda://localhost';

export function fileUrl(path: string): string {
  return path ? ASSET_PREFIX + encodeURIComponent(path) : '';
}

export function frameUrl(stamp: number | string): string {
  return `${IMAGE_PREFIX}/frame?t=${encodeURIComponent(String(stamp))}`;
}

export function shotUrl(stamp: number | string): string {
  return `${IMAGE_PREFIX}/shot?t=${encodeURIComponent(String(stamp))}`;
}

// Operations on the page's own window (the frameless title bars and their buttons).
export const ownWindow = {
  minimize: () => transport().window('minimize'),
  toggleMaximize: () => transport().window('toggleMaximize'),
  isMaximized: async () => (await transport().window('isMaximized')) === true,
  hide: () => transport().window('hide'),
  startDrag: (x: number, y: number, button = 1) => transport().window('startDrag', { x, y, button }),
  setFullscreen: (fullscreen: boolean) => transport().window('setFullscreen', { fullscreen }),
  // The rounded rectangle the page draws on, in its own pixels: the rest of the window is cut away
  // where the screen cannot show transparency.
  shape: (rect: { x: number; y: number; width: number; height: number; radius: number }) =>
    transport().window('shape', rect),
  // The chosen folder, or null when the chooser was cancelled.
  pickFolder: async (title: string, start: string) => {
    const path = await transport().window('pickFolder', { title, start });
    return typeof path === 'string' && path ? path : null;
  },
  // The chosen files, empty when the chooser was cancelled.
  pickFiles: async (title: string, filters: { name: string; extensions: string[] }[]) => {
    const paths = await transport().window('pickFiles', { title, filters });
    return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
  },
};
