// WebKitGTK's media player reads only web sources, not the app's own schemes: where the shell
// serves a scheme's files at a loopback address too, media elements are given that address.
type MediaAddresses = Readonly<Record<string, string>>;

const shellAddresses = (): MediaAddresses => (globalThis as { __quendaMedia?: MediaAddresses }).__quendaMedia ?? {};

export function playableUrl(url: string, addresses: MediaAddresses = shellAddresses()): string {
  for (const [prefix, address] of Object.entries(addresses)) {
    if (url.startsWith(prefix)) return address + url.slice(prefix.length);
  }
  return url;
}
