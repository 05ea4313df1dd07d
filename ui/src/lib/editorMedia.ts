// WebKitGTK's media player reads only web and blob sources, not the app's own schemes: a media
// element gets its file as a blob, fetched whole through the asset scheme.
import { ASSET_PREFIX } from './backend';

export async function playableUrl(url: string): Promise<string> {
  if (!url.startsWith(ASSET_PREFIX)) return url;
  const response = await fetch(url);
  if (!response.ok) throw new Error(`The file could not be read (${response.status})`);
  return URL.createObjectURL(await response.blob());
}

export function releaseUrl(url: string): void {
  if (url.startsWith('blob:')) URL.revokeObjectURL(url);
}
