// Prints the gzip size of the built script and style sheet (the figure the bundle is held to).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const assets = join(import.meta.dirname, '..', 'dist', 'assets');
let total = 0;
for (const name of readdirSync(assets)
  .filter((n) => /\.(js|css)$/.test(n))
  .sort()) {
  const bytes = readFileSync(join(assets, name));
  const gzip = gzipSync(bytes, { level: 9 }).length;
  total += gzip;
  console.log(`${name}: ${(bytes.length / 1024).toFixed(1)} KB, ${(gzip / 1024).toFixed(1)} KB gzip`);
}
console.log(`bundle (script and style, gzip): ${(total / 1024).toFixed(1)} KB`);
