import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

// The widget test page, built the way the UI is built.
export default defineConfig({
  root: 'tests/browser/harness',
  base: './',
  plugins: [svelte()],
  logLevel: 'warn',
  build: { target: 'es2022', outDir: '../../../test-results/harness', emptyOutDir: true },
});
