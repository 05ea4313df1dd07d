// Runs a script the smoke host runs (app/smoke/*.js) in the real web view: the UI smoke host in the
// window of the given kind, when it is built and there is an X server. Resolves with what the
// script hands smoke.done, or with the reason there is none.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { uiRoot } from '../tests/browser/support.mjs';

const smokeHost = join(uiRoot, '..', 'build', 'app', 'quenda_ui_smoke');

export function inWebKit(scriptPath, kind, seconds) {
  if (!existsSync(smokeHost)) return Promise.resolve({ ok: false, error: `${smokeHost} is not built` });
  if (!process.env.DISPLAY) return Promise.resolve({ ok: false, error: 'no X server (DISPLAY)' });
  return new Promise((resolve) => {
    const host = spawn(smokeHost, [scriptPath, kind], {
      env: { ...process.env, QUENDA_SMOKE_SECONDS: String(seconds) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    let errors = '';
    host.stdout.on('data', (chunk) => (output += chunk));
    // What it said last tells why it gave no result.
    host.stderr.on('data', (chunk) => (errors = (errors + chunk).slice(-2000)));
    host.on('close', (code, signal) => {
      const line = output.trim().split('\n').pop() ?? '';
      try {
        resolve(JSON.parse(line));
      } catch {
        resolve({
          ok: false,
          error: `no result from the smoke host (${signal ?? `exit ${code}`}): ${line.slice(0, 200)}\n${errors.split('\n').slice(-8).join('\n')}`,
        });
      }
    });
  });
}
