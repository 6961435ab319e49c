// SvelteKit configuration: a single-page build served from the app:// bundle.
import adapter from '@sveltejs/adapter-static';

export default {
  kit: {
    adapter: adapter({ fallback: 'index.html' }),
    paths: { relative: false },
    // A fixed name keeps every build byte-identical.
    version: { name: 'vorlane' }
  }
};
