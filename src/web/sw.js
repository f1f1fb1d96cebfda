// The page's service worker: the page, its module and its icons kept in a cache named after
// this build, so that a reload without the network works; every other file of the site that
// the page fetches through it (the faces, each when a text first needs it) joins the cache. A
// new build has another name, installs beside the old one with the files the old one had
// gathered fetched anew, takes over (the next load is the new page) and deletes the old cache.
// Written by make_service_worker.py, which fills in the build and its files.
'use strict';

const CACHE = 'solvina-@BUILD@';
const PAGE_FILES = [@FILES@];

// The files that older builds' caches hold beside their page files (the faces fetched so
// far), as URLs of this site.
function gatheredBefore() {
  const page = new Set(PAGE_FILES.map((f) => new URL(f, self.location.href).href));
  return caches.keys().then((names) => Promise.all(names.filter((n) => n.startsWith('solvina-') && n !== CACHE)
    .map((n) => caches.open(n).then((cache) => cache.keys()))))
    .then((lists) => [...new Set(lists.flat().map((r) => r.url))].filter((u) => !page.has(u)));
}

// The page files must all come; a face the old cache had comes again from the network if it
// can (the build may bring another version of it), and is otherwise fetched when next needed.
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(PAGE_FILES)
    .then(gatheredBefore)
    .then((urls) => Promise.all(urls.map((u) => cache.add(u).catch(() => {}))))));
});

// The page asks a new build's worker to take over once it is installed: a reload alone would
// keep the old one (the old page is still its client while the new one loads).
self.addEventListener('message', (event) => {
  if (event.data === 'take-over') self.skipWaiting();
});

// Deletes the caches of older builds; resolves to how many there were.
function dropOldCaches() {
  return caches.keys().then((names) => {
    const old = names.filter((n) => n.startsWith('solvina-') && n !== CACHE);
    return Promise.all(old.map((n) => caches.delete(n))).then(() => old.length);
  });
}

// The first build a browser sees takes over the page that installed it, so that the page's
// faces join the cache on the first visit. A later build needs not: its activation moves the
// old one's pages over, and a claim during a load left that load hanging.
self.addEventListener('activate', (event) => {
  event.waitUntil(dropOldCaches().then((older) => (older === 0 ? self.clients.claim() : undefined)));
});

// The site's own files from the cache, else from the network into the cache. The fragment
// and the query do not name another file.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  url.hash = '';
  url.search = '';
  const key = url.pathname.endsWith('/') ? url.href + 'index.html' : url.href;
  // A worker that a newer build has replaced still answers the pages it began, from the
  // network once its cache is gone, but never makes its cache again.
  // The copy is stored within the event's life, so that a large face is kept whole.
  let stored = null;
  const answer = caches.match(key, { cacheName: CACHE }).then((kept) => kept || fetch(request).then((response) => {
    if (response.ok && response.type === 'basic') {
      const copy = response.clone();
      stored = caches.has(CACHE).then((has) => has && caches.open(CACHE).then((cache) => cache.put(key, copy)));
    }
    return response;
  }));
  event.respondWith(answer);
  event.waitUntil(answer.then(() => stored, () => null).catch(() => {}));
});
