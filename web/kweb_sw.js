// The page's own service worker, for a static host that cannot send the two
// headers of a cross-origin isolated page (the page's threads need shared
// memory, which a browser gives only to such a page): it passes every
// request of the page's folder on to the host unchanged and adds the two
// headers to each answer. The page registers it only when it finds itself
// not isolated, then reloads once under it. It keeps nothing: every answer
// is the host's own, as fresh as the host serves it.
'use strict';

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

// An answer of the host with the headers added. Answers that a script may
// not read (another origin's, opaque) pass unchanged.
function kweb_isolated(r) {
  if (r.status === 0 || r.type === 'opaque' || r.type === 'opaqueredirect') return r;
  const headers = new Headers(r.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  headers.set('Cross-Origin-Resource-Policy', 'same-origin');
  return new Response(r.body, {status: r.status, statusText: r.statusText, headers});
}

self.addEventListener('fetch', (e) => {
  const q = e.request;
  // A request only the browser's cache may answer cannot go to the host.
  if (q.cache === 'only-if-cached' && q.mode !== 'same-origin') return;
  if (new URL(q.url).origin !== self.location.origin) return;
  e.respondWith(fetch(q).then(kweb_isolated));
});
