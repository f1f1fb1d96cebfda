// The page's service worker: the page, its module and its icons kept in a cache named after
// this build, so that a reload without the network works; every other file of the site that
// the page fetches (the faces among them) joins the cache when it is first fetched. A new
// build has another name, installs beside the old one, takes over at once and deletes the
// old cache. Written by make_service_worker.py, which fills in the build and its files.
'use strict';

const CACHE = 'solvina-@BUILD@';
const PAGE_FILES = [@FILES@];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(PAGE_FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('solvina-') && n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

// The files the page fetched before this worker took it over (the faces among them), which
// the page names once the worker is active.
self.addEventListener('message', (event) => {
  const urls = event.data && Array.isArray(event.data.keep) ? event.data.keep : [];
  const own = urls.filter((u) => {
    try {
      return new URL(u).origin === self.location.origin;
    } catch (e) {
      return false;
    }
  });
  event.waitUntil(caches.open(CACHE).then((cache) => Promise.all(own.map((u) => cache.match(u).then((kept) => {
    if (kept) return undefined;
    return fetch(u).then((response) => (response.ok ? cache.put(u, response) : undefined), () => undefined);
  })))));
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
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(key).then((kept) => kept || fetch(request).then((response) => {
    if (response.ok && response.type === 'basic') cache.put(key, response.clone());
    return response;
  }))));
});
