// Vite build and Vitest configuration for the pages.
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [sveltekit()],
  // Under Vitest Svelte would otherwise resolve to its server build.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.js', 'tests/unit/**/*.test.js'],
    environment: 'jsdom',
    // No time limits of Vitest's own: how long a transform or a test takes is not what these
    // tests check, and a busy machine may take long. CTest's TIMEOUT bounds the whole run.
    testTimeout: 0,
    hookTimeout: 0,
    // Vitest gives every worker a fixed minute to answer its start, which several workers
    // starting at once on a busy machine can miss. One VM-thread worker starts once, first,
    // and still gives each file a context of its own (own modules, own mocks).
    pool: 'vmThreads',
    maxWorkers: 1
  }
});
