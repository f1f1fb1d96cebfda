// The page: the main window's controls as a form, the picture redrawn as the user types (at
// the screen's resolution, over the chosen backdrop), 保存 as a download of the PNG, コピー
// and dragging out, the inputs kept in the link's fragment and for the next visit, the
// service worker for a reload offline, and window.solvinaRender for scripts. All the work is
// done by the WebAssembly module; nothing leaves the browser.
//
// The same script runs as the page's worker, which composes in a module of its own, so that
// typing never waits for a composition: the page keeps a module too, for the text box's rule,
// the file names and the dragged file, which cannot wait. Where no worker starts (a page
// opened as a file, or a browser without workers) the page's module composes, at most once
// per animation frame.
(function () {
  'use strict';

  // The font files of the module's face table in the table's order, filled in by the build,
  // with the characters each maps (ranges as first, last, first, last, ...) and which one is
  // the emoji face. The first, the display face, is fetched at start; each other one when a
  // text first needs it, as the module would choose it: the first face in order that has a
  // character, the emoji face for one asked for as an emoji.
  const FONT_FILES = [@SOLVINA_WEB_FONT_LIST@];
  const FONT_COVERAGE = [@SOLVINA_WEB_FONT_COVERAGE@];
  const EMOJI_FACE = @SOLVINA_WEB_EMOJI_FACE@;
  const FONT_FOLDER = '/fonts';

  // Whether this is the worker that composes for the page.
  const inWorker = typeof document === 'undefined';

  // ---- loading ------------------------------------------------------------------------------

  function loadScript(src) {
    if (inWorker) {
      importScripts(src);
      return Promise.resolve();
    }
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error('cannot load ' + src));
      document.head.appendChild(s);
    });
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // The font files fetched so far, and their bytes, for scripts and tests (the worker's
  // count as the page's).
  const fontsFetched = { files: [], bytes: 0 };
  if (!inWorker) window.solvinaFontsFetched = fontsFetched;

  async function fetchBytes(url) {
    // Without the network the browser's words name no file: the message names it.
    const response = await fetch(url).catch((e) => { throw new Error(url + ': ' + e.message); });
    if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  // A file fetched before the service worker controlled the page did not pass through it,
  // so the worker has not kept it: once the worker has taken over, it is fetched again
  // through it (see the end of this file). Each body is read to its end: a response left
  // unread keeps the worker busy, and a busy worker is not replaced by a new build.
  let workerTookOver = false;
  function keepThroughWorker(url) {
    fetch(url).then((response) => response.arrayBuffer()).catch(() => {});
  }
  const pageIsControlled = () => Boolean(!inWorker && navigator.serviceWorker && navigator.serviceWorker.controller);

  function noteFetched(url, bytes) {
    fontsFetched.files.push(url);
    fontsFetched.bytes += bytes.length;
    return bytes;
  }

  // A face's file from the server; a page opened as a file loads its script text instead
  // (offline-NAME.js, beside offline.js).
  async function fetchFont(url) {
    if (location.protocol === 'file:') {
      const name = url.split('/').pop();
      await loadScript('offline-' + name + '.js');
      const faces = window.solvinaOfflineFaces || {};
      if (typeof faces[name] !== 'string') throw new Error('offline-' + name + '.js holds no ' + name);
      const bytes = fromBase64(faces[name]);
      delete faces[name];
      return noteFetched(url, bytes);
    }
    const controlled = pageIsControlled();
    const bytes = await fetchBytes(url);
    // A face still on its way when the worker took over.
    if (!controlled && workerTookOver) keepThroughWorker(url);
    return noteFetched(url, bytes);
  }

  function covers(face, code) {
    const ranges = FONT_COVERAGE[face];
    let low = 0;
    let high = ranges.length / 2 - 1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (code < ranges[2 * mid]) high = mid - 1;
      else if (code > ranges[2 * mid + 1]) low = mid + 1;
      else return true;
    }
    return false;
  }

  // The faces Text needs, by index: for each character the first face in order that has it,
  // and the emoji face for a character that the emoji presentation selector or the keycap
  // mark follows.
  function facesNeeded(text) {
    const needed = new Set();
    const codes = Array.from(text, (c) => c.codePointAt(0));
    codes.forEach((code, i) => {
      const next = codes[i + 1];
      if (EMOJI_FACE >= 0 && (next === 0xFE0F || next === 0x20E3) && covers(EMOJI_FACE, code)) needed.add(EMOJI_FACE);
      for (let f = 0; f < FONT_FILES.length; ++f) {
        if (covers(f, code)) {
          needed.add(f);
          break;
        }
      }
    });
    return needed;
  }

  // Whether Text needs a face this realm's module does not have yet (fetching it or not).
  const facesArrived = new Set();
  function facesNeededLater(text) {
    for (const f of facesNeeded(text)) if (!facesArrived.has(f)) return true;
    return false;
  }

  // Writes face F's file into the module's font folder; it takes part from the next
  // composition on.
  function addFace(module, f, bytes) {
    module.FS.writeFile(FONT_FOLDER + '/' + FONT_FILES[f].split('/').pop(), bytes);
    withStrings(module, [FONT_FOLDER], (folder) => {
      if (module._solvina_faces_added(folder) !== 0) throw new Error(lastError(module));
    });
    facesArrived.add(f);
  }

  // Fetches the faces Text needs that the module does not have yet, each once, and hands them
  // to it (and to FaceFetched, the worker's way of passing them on). Resolves when the module
  // has them all.
  const facesLoading = new Map();  // face index -> promise of its arrival in the module
  let faceFetched = () => {};
  function ensureFaces(module, text) {
    const waits = [];
    for (const f of facesNeeded(text)) {
      if (!facesLoading.has(f)) {
        facesLoading.set(f, fetchFont(FONT_FILES[f]).then((bytes) => {
          addFace(module, f, bytes);
          faceFetched(f, bytes);
        }, (e) => {
          facesLoading.delete(f);  // tried again by the next text that needs it
          throw e;
        }));
      }
      waits.push(facesLoading.get(f));
    }
    return Promise.all(waits);
  }

  // An instance of the compiled module, with the display face's file (fetched at start) in
  // its font folder, started.
  async function startModule(compiled, displayFace) {
    // An instance that cannot be made fails the start (the module's own promise would wait).
    const module = await new Promise((resolve, reject) => {
      createSolvinaModule({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled), reject);
          return {};
        },
      }).then(resolve, reject);
    });
    module.FS.mkdir(FONT_FOLDER);
    module.FS.writeFile(FONT_FOLDER + '/' + FONT_FILES[0].split('/').pop(), displayFace);
    facesLoading.set(0, Promise.resolve());
    facesArrived.add(0);
    withStrings(module, [FONT_FOLDER], (folder) => {
      if (module._solvina_start(folder) !== 0) throw new Error(lastError(module));
    });
    return module;
  }

  // ---- calls into the module ----------------------------------------------------------------

  // Calls Body with the strings as UTF-8 in the module's heap, freed afterwards. The heap
  // rather than the stack, so that a long pasted text cannot overflow the stack.
  function withStrings(module, strings, body) {
    const pointers = strings.map((s) => {
      const size = module.lengthBytesUTF8(s) + 1;
      const p = module._malloc(size);
      if (!p) throw new Error('Out of memory');
      module.stringToUTF8(s, p, size);
      return p;
    });
    try {
      return body(...pointers);
    } finally {
      pointers.forEach((p) => module._free(p));
    }
  }

  function lastError(module) { return module.UTF8ToString(module._solvina_error()); }

  // One composition: {png} and/or {width, height, rgba}, the picture over white (want.picture)
  // or the file's pixels with their alpha (want.pixels); throws Error with the error box's
  // text. The pixels are read through a view on the heap (valid until the next call into the
  // module) where View is set, else copied out, into Spare(bytes) where it gives a buffer of
  // that size.
  function compose(module, input, want, view = false, spare = () => null) {
    if (module._solvina_set_pixels_per_inch(input.pixelsPerInch) !== 0) {
      throw new Error('Invalid resolution ' + input.pixelsPerInch);
    }
    const began = performance.now();
    return withStrings(module, [input.text, input.colour, input.sizeText], (text, colour, size) => {
      const failed = module._solvina_compose(text, colour, size, input.portable ? 1 : 0,
                                             want.picture ? 1 : want.pixels ? 2 : 0, want.png ? 1 : 0);
      if (failed) throw new Error(lastError(module));
      const result = {};
      if (want.png) {
        const p = module._solvina_png_data();
        result.png = module.HEAPU8.slice(p, p + module._solvina_png_size());
      }
      if (want.picture || want.pixels) {
        result.width = module._solvina_picture_width();
        result.height = module._solvina_picture_height();
        const p = module._solvina_picture_data();
        const bytes = result.width * result.height * 4;
        const into = view ? null : spare(bytes);
        if (view) {
          result.rgba = new Uint8ClampedArray(module.HEAPU8.buffer, p, bytes);
        } else if (into) {
          result.rgba = new Uint8ClampedArray(into);
          result.rgba.set(module.HEAPU8.subarray(p, p + bytes));
          result.reused = true;
        } else {
          result.rgba = new Uint8ClampedArray(module.HEAPU8.slice(p, p + bytes).buffer);
        }
      }
      result.workMs = performance.now() - began;  // in the module and out of it
      return result;
    });
  }

  // The window's rule for an edit of the string box, in the module: Text is the box's content
  // just after the edit, Cursor the end of what arrived; returns what the box keeps and where
  // its cursor goes.
  function keepOneLine(module, text, cursor) {
    const units = text.length;
    const cursorOffset = (units * 2 + 3) & ~3;  // the cursor's int32 after the text, aligned
    const p = module._malloc(cursorOffset + 4);
    if (!p) throw new Error('Out of memory');
    try {
      const at = p >> 1;
      for (let i = 0; i < units; ++i) module.HEAPU16[at + i] = text.charCodeAt(i);
      module.HEAP32[(p + cursorOffset) >> 2] = cursor;
      const kept = module._solvina_keep_one_line(p, units, p + cursorOffset);
      let out = '';
      for (let i = 0; i < kept; i += 4096) {
        out += String.fromCharCode.apply(null, module.HEAPU16.subarray(at + i, at + Math.min(kept, i + 4096)));
      }
      return { text: out, cursor: module.HEAP32[(p + cursorOffset) >> 2] };
    } finally {
      module._free(p);
    }
  }

  // ---- the worker ---------------------------------------------------------------------------

  // The worker's side: 'start' brings the compiled module, its script's name and the display
  // face's file; then each 'compose' (or 'faces', the faces of a text only) is answered by a
  // 'done' with its id, once the faces its text needs have come. A face the worker fetches
  // goes to the page as well ('face'), ahead of the answer that needed it, so that the page's
  // module has every face the worker's has. The page gives a picture's buffer back once it
  // has drawn it ('spare'), and the next picture of that size is copied into it: a new
  // buffer's memory was a tenth of the worker's time for a picture at 300 characters.
  if (inWorker) {
    const spares = [];  // at most two: a character typed and taken back
    const spare = (bytes) => {
      const i = spares.findIndex((b) => b.byteLength === bytes);
      return i < 0 ? null : spares.splice(i, 1)[0];
    };
    let ready = Promise.reject(new Error('The worker has not been started'));
    ready.catch(() => {});
    faceFetched = (f, bytes) => {
      // The module holds its own copy: the fetched buffer moves to the page.
      self.postMessage({ type: 'face', face: f, url: FONT_FILES[f], bytes }, [bytes.buffer]);
    };
    self.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'spare') {
        spares.unshift(m.buffer);
        spares.length = Math.min(spares.length, 2);
        return;
      }
      if (m.type === 'start') {
        ready = loadScript(m.script).then(() => startModule(m.compiled, m.displayFace));
        ready.then(() => self.postMessage({ type: 'ready' }),
                   (e) => self.postMessage({ type: 'failed', error: e.message }));
        return;
      }
      ready.then((module) => ensureFaces(module, m.type === 'faces' ? m.text : m.input.text).then(() => {
        if (m.type !== 'compose') return {};
        return compose(module, m.input, m.want, false, spare);
      })).then((result) => {
        const moved = [result.png, result.rgba].filter(Boolean).map((a) => a.buffer);
        self.postMessage({ type: 'done', id: m.id, result }, moved);
      }, (e) => self.postMessage({ type: 'done', id: m.id, error: e && e.message ? e.message : String(e) }));
    };
    return;
  }

  // ---- compositions ---------------------------------------------------------------------------

  // The compositions of the page: compose(input, want) and faces(text) give promises; the
  // worker's are answered in the worker, the page's in the page's own module (at once where
  // the faces are there).
  function pageComposer(module) {
    return {
      kind: 'page',
      inFlight: 0,
      compose: (input, want) => ensureFaces(module, input.text).then(() => compose(module, input, want)),
      faces: (text) => ensureFaces(module, text),
      giveBack: () => {},
    };
  }

  // The worker, started with the compiled module and the display face; resolves to its
  // composer once its module is ready, or rejects when none can be had. Faces the worker
  // fetches are handed to the page's module too (PageModule, a promise of it).
  function startWorker(compiled, script, displayFace, pageModule) {
    return new Promise((resolve, reject) => {
      let worker;
      try {
        worker = new Worker('page.js');
      } catch (e) {
        reject(e);
        return;
      }
      const waiting = new Map();  // id -> {resolve, reject}
      let next = 1;
      const composer = {
        kind: 'worker',
        inFlight: 0,  // compositions and fetches asked for and not answered yet
        buffersReused: 0,  // pictures the worker copied into a buffer the page gave back
        compose: (input, want) => ask({ type: 'compose', input, want }),
        faces: (text) => ask({ type: 'faces', text }),
        giveBack: (buffer) => worker.postMessage({ type: 'spare', buffer }, [buffer]),
      };
      function ask(message) {
        return new Promise((resolveOne, rejectOne) => {
          const id = next++;
          waiting.set(id, { resolve: resolveOne, reject: rejectOne });
          composer.inFlight += 1;
          worker.postMessage(Object.assign({ id }, message));
        });
      }
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'ready') {
          resolve(composer);
        } else if (m.type === 'failed') {
          worker.terminate();
          reject(new Error(m.error));
        } else if (m.type === 'face') {
          noteFetched(m.url, m.bytes);
          if (workerTookOver) keepThroughWorker(m.url);
          // Added before the answer that needed it is read (the next task).
          pageModule.then((module) => {
            if (facesArrived.has(m.face)) return;
            addFace(module, m.face, m.bytes);
            facesLoading.set(m.face, Promise.resolve());
          });
        } else if (m.type === 'done') {
          const answer = waiting.get(m.id);
          waiting.delete(m.id);
          composer.inFlight -= 1;
          if (m.result && m.result.reused) composer.buffersReused += 1;
          if (m.error === undefined) answer.resolve(m.result); else answer.reject(new Error(m.error));
        }
      };
      // A worker that fails answers nothing more: what waits for it fails with the message.
      worker.onerror = (event) => {
        event.preventDefault();
        const error = new Error(event.message || 'The worker stopped');
        reject(error);
        for (const answer of waiting.values()) answer.reject(error);
        waiting.clear();
        composer.inFlight = 0;
      };
      worker.postMessage({ type: 'start', compiled, script, displayFace });
    });
  }

  // ---- starting -----------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  const controls = {
    text: $('text'), color: $('color'), size: $('size'), preview: $('preview'),
    portable: $('portable'), save: $('save'), copy: $('copy'), picture: $('picture'),
    pictureBox: $('picture-box'), error: $('error'), status: $('status'),
  };

  // The module: with WebAssembly SIMD where the browser has it (the SSE2 row kernels, the
  // same pixels and bytes), else the plain one. A page opened as a file has the plain one's
  // bytes in offline.js; ?module=plain asks for the plain one anywhere.
  const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                     10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);  // () -> i8x16.splat(0)
  const useSimd = location.protocol !== 'file:' && new URLSearchParams(location.search).get('module') !== 'plain' &&
    typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE);
  window.solvinaModuleKind = useSimd ? 'simd' : 'plain';
  const MODULE_NAME = useSimd ? 'solvina-simd' : 'solvina';
  const moduleScript = loadScript(MODULE_NAME + '.js');

  // From a web server the module is compiled as it arrives and the display face fetched
  // beside it; a page opened as a file may not fetch anything, so there both come from
  // offline.js, the same bytes as script text.
  async function loadAssets() {
    if (location.protocol === 'file:') {
      await loadScript('offline.js');
      const offline = window.solvinaOfflineAssets;
      delete window.solvinaOfflineAssets;
      return { compiled: await WebAssembly.compile(fromBase64(offline.wasm)),
               displayFace: noteFetched(FONT_FILES[0], fromBase64(offline.fonts[0])) };
    }
    const url = MODULE_NAME + '.wasm';
    // A server that does not call the file application/wasm gets it compiled from its bytes.
    const compiled = WebAssembly.compileStreaming(fetch(url))
      .catch(() => fetchBytes(url).then((bytes) => WebAssembly.compile(bytes)));
    const [module, displayFace] = await Promise.all([compiled, fetchFont(FONT_FILES[0])]);
    return { compiled: module, displayFace };
  }

  // The page's module, and the composer: the worker where one starts (not from a file, which
  // may not start one), else the page's module. Resolves to {module, composer}.
  async function start() {
    const assets = await loadAssets();
    await moduleScript;
    // Both modules start at once.
    const pageModule = startModule(assets.compiled, assets.displayFace);
    let worker = Promise.resolve(null);
    if (location.protocol !== 'file:' && typeof Worker === 'function') {
      worker = startWorker(assets.compiled, MODULE_NAME + '.js', assets.displayFace, pageModule).catch(() => null);
    }
    const [module, composer] = await Promise.all([pageModule, worker]);
    return { module, composer: composer || pageComposer(module) };
  }

  // ---- the form -----------------------------------------------------------------------------

  // The resolution of the point sizes, as the window takes it: 96 pixels per inch times the
  // device pixel ratio, so that the picture shows one of its pixels on each device pixel and
  // the file is the one `solvina render --dpi` writes at that resolution.
  function screenPixelsPerInch() { return Math.max(1, Math.round(96 * (window.devicePixelRatio || 1))); }

  function currentInput() {
    return {
      text: controls.text.value,
      colour: controls.color.value,
      sizeText: controls.size.value,
      portable: controls.portable.checked,
      pixelsPerInch: screenPixelsPerInch(),
    };
  }

  function showError(text) { controls.error.textContent = text; }

  // The device pixel grid in CSS pixels: Step CSS pixels hold a whole number of device
  // pixels (1 at ratios 1, 2 and 3; 4 at 1.25, 2 at 1.5). Layout works in 1/64 CSS pixel, so
  // a size or a place that is a whole number of steps is held exactly, and the canvas lands
  // on the device pixels one to one; elsewhere the browser would resample it.
  function pixelGrid() {
    const ratio = window.devicePixelRatio || 1;
    for (let step = 1; step <= 8; ++step) {
      if (Math.abs(step * ratio - Math.round(step * ratio)) < 1e-6) {
        return { ratio, step, devicePixels: Math.round(step * ratio) };
      }
    }
    return { ratio, step: 1, devicePixels: Math.max(1, Math.round(ratio)) };
  }

  // Draws a picture of Width x Height with Paint(context, canvas width, canvas height); false
  // when the browser cannot show one so large. The canvas is the picture padded to whole
  // steps of the grid. A canvas past the browser's limits (65,535 pixels a side in some, an
  // area in others) takes the picture without a word and shows nothing, so the corners are
  // read back: every pixel painted is opaque, and a canvas that holds nothing reads as
  // transparent. A picture of the size last shown is painted over it in place (Paint covers
  // every pixel): its canvas is neither made anew nor read back nor moved, which at 300
  // characters was most of the time the page spent on a preview.
  let shownCanvas = '';  // the size and grid of the canvas last shown whole

  // The canvas of a picture of Width x Height: its size in pixels and in CSS pixels, and a
  // name for both with the grid.
  function canvasFor(width, height) {
    const grid = pixelGrid();
    const padded = (n) => Math.ceil(Math.max(n, 1) / grid.devicePixels) * grid.devicePixels;
    const w = padded(width);
    const h = padded(height);
    return { size: `${w}x${h} ${grid.step}/${grid.devicePixels}`, width: w, height: h,
             cssWidth: (w / grid.devicePixels) * grid.step + 'px', cssHeight: (h / grid.devicePixels) * grid.step + 'px' };
  }

  // The canvas the next picture will take where it is not the size of the one shown: made
  // while the worker composes, at the size the page's module measures for the inputs, so
  // that the picture is only painted into it when it comes (a new canvas's pixels were most
  // of the page's time for a preview at 300 characters). The canvas it replaces is kept for
  // the next picture of its size (typing a character and taking it back).
  let spareCanvas = null;  // {canvas, size}, its pixels made and shown by the browser
  function prepareCanvas(input) {
    if (facesNeededLater(input.text)) return;  // without the face the measure would differ
    const measured = composedSize(input);
    if (!measured) return;
    const want = canvasFor(measured.width, measured.height);
    if (want.size === shownCanvas || (spareCanvas && spareCanvas.size === want.size)) return;
    const canvas = spareCanvas ? spareCanvas.canvas : document.createElement('canvas');
    spareCanvas = null;
    canvas.width = want.width;
    canvas.height = want.height;
    const context = canvas.getContext('2d');
    if (!context) return;
    // The first pixels painted make them all; the corners tell whether the browser can show
    // a canvas of this size (see drawPicture).
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, 1, 1);
    context.fillRect(want.width - 1, want.height - 1, 1, 1);
    if (context.getImageData(0, 0, 1, 1).data[3] === 255 &&
        context.getImageData(want.width - 1, want.height - 1, 1, 1).data[3] === 255) {
      spareCanvas = { canvas, size: want.size };
    }
  }

  // The size of the composition of the inputs by the page's module, or null.
  function composedSize(input) {
    if (module._solvina_set_pixels_per_inch(input.pixelsPerInch) !== 0) return null;
    const p = module._malloc(8);
    if (!p) return null;
    try {
      return withStrings(module, [input.text, input.sizeText], (text, size) => (module._solvina_composed_size(text, size, p) === 0
        ? { width: module.HEAP32[p >> 2], height: module.HEAP32[(p >> 2) + 1] } : null));
    } finally {
      module._free(p);
    }
  }

  function drawPicture(width, height, paint) {
    let canvas = controls.picture;
    const want = canvasFor(width, height);
    const size = want.size;
    if (size === shownCanvas) {
      try {
        paint(canvas.getContext('2d'), canvas.width, canvas.height);
        return true;
      } catch (e) {
        // made anew below
      }
    }
    if (spareCanvas && spareCanvas.size === size) {
      // The canvas made ready takes the place of the one shown, which becomes the spare.
      const next = spareCanvas.canvas;
      spareCanvas = null;
      try {
        paint(next.getContext('2d'), next.width, next.height);
        next.style.width = want.cssWidth;
        next.style.height = want.cssHeight;
        next.style.marginLeft = canvas.style.marginLeft;
        next.style.marginTop = canvas.style.marginTop;
        usePictureCanvas(next);
        canvas.removeAttribute('id');
        canvas.replaceWith(next);
        controls.picture = next;
        if (shownCanvas) spareCanvas = { canvas, size: shownCanvas };
        shownCanvas = size;
        return true;
      } catch (e) {
        // the shown canvas made anew below
      }
    }
    shownCanvas = '';
    canvas.width = want.width;
    canvas.height = want.height;
    canvas.style.width = want.cssWidth;
    canvas.style.height = want.cssHeight;
    const context = canvas.getContext('2d');
    let shown = false;
    if (context) {
      try {
        paint(context, canvas.width, canvas.height);
        shown = context.getImageData(0, 0, 1, 1).data[3] === 255 &&
                context.getImageData(canvas.width - 1, canvas.height - 1, 1, 1).data[3] === 255;
      } catch (e) {
        shown = false;
      }
    }
    if (shown) {
      shownCanvas = size;
    } else {
      canvas.width = 1;
      canvas.height = 1;
      canvas.style.width = canvas.style.height = '';
    }
    snapPictureToDevicePixels();
    return shown;
  }

  // The picture over white from the module, as the window's preview, and the padding white.
  function paintOverWhite(result) {
    return (context, width, height) => {
      context.fillStyle = '#ffffff';
      context.fillRect(result.width, 0, width - result.width, height);
      context.fillRect(0, result.height, result.width, height - result.height);
      if (result.width > 0 && result.height > 0) {
        context.putImageData(new ImageData(result.rgba, result.width, result.height), 0, 0);
      }
    };
  }

  // The backdrops for pale text: the file drawn by the browser over a checkerboard of 8 CSS
  // pixel squares or over a dark grey, both also the colour of the box around the picture.
  const BACKDROP_DARK = '#202124';
  const CHECKER_LIGHT = '#ffffff';
  const CHECKER_DARK = '#cccccc';
  const CHECKER_SQUARE = 8;

  function paintOverBackdrop(bitmap, backdrop) {
    return (context, width, height) => {
      if (backdrop === 'dark') {
        context.fillStyle = BACKDROP_DARK;
        context.fillRect(0, 0, width, height);
      } else {
        const square = Math.round(CHECKER_SQUARE * (window.devicePixelRatio || 1));
        context.fillStyle = CHECKER_LIGHT;
        context.fillRect(0, 0, width, height);
        context.fillStyle = CHECKER_DARK;
        for (let y = 0; y < height; y += square) {
          for (let x = (y / square) % 2 === 0 ? square : 0; x < width; x += 2 * square) {
            context.fillRect(x, y, square, square);
          }
        }
      }
      context.drawImage(bitmap, 0, 0);
    };
  }

  function currentBackdrop() {
    const chosen = document.querySelector('input[name="backdrop"]:checked');
    return chosen ? chosen.value : 'white';
  }

  // The text above the picture may end between two steps of the grid: the canvas's top left
  // corner is moved onto the next one.
  function snapPictureToDevicePixels() {
    const canvas = controls.picture;
    const { step } = pixelGrid();
    canvas.style.marginLeft = canvas.style.marginTop = '0px';
    const box = canvas.getBoundingClientRect();
    const offset = (v) => Math.ceil(v / step - 1e-6) * step - v;
    canvas.style.marginLeft = offset(box.left + window.scrollX) + 'px';
    canvas.style.marginTop = offset(box.top + window.scrollY) + 'px';
  }

  function tooLargeToShow(result) {
    return `このプレビューは大きすぎてブラウザーでは表示できません（${result.width} × ${result.height} ピクセル）。保存はできます。`;
  }

  // The file name made from the text, by the module: the one the windows' save dialogs propose.
  function safeFileName(text) {
    return withStrings(module, [text], (t) => module.UTF8ToString(module._solvina_file_name(t)));
  }

  function download(bytes, fileName) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = fileName;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // The size box takes digits from the keyboard, like the window's; pasted text still arrives
  // and is read as 48 when it is no number.
  controls.size.addEventListener('beforeinput', (event) => {
    if (event.inputType === 'insertText' && event.data && /[^0-9]/.test(event.data)) event.preventDefault();
  });

  const ready = start();
  let module = null;  // the page's module, once started
  let composer = null;  // where the compositions are made, once started
  let updatePending = false;
  let inputAt = null;  // when the first input since the last preview arrived
  let previews = 0;

  // What the preview says when it has no picture to show though the file can be made; a save
  // leaves it standing.
  let previewNote = '';

  let previewToken = 0;  // the latest preview begun; a later one drops an earlier's picture
  // The worker's preview on its way, and whether an input came meanwhile: the inputs of then
  // are composed next, and the picture on its way, being stale, is not shown.
  let previewInFlight = false;
  let previewWanted = false;
  window.solvinaPreviewsBegun = 0;  // compositions begun for the preview, for scripts and tests

  // The preview of the current inputs: over white the module's picture; over another
  // backdrop the file's pixels, drawn by the browser over it (the PNG itself is made only for
  // 保存, コピー and dragging out). A text that needs a face
  // the page has not fetched yet waits for it with the last picture greyed; an input that
  // comes meanwhile is previewed as usual, so a text that no longer needs the face does not
  // wait for it. While the worker composes, inputs wait for it and only the last is composed
  // next. window.solvinaLastPreview tells scripts and tests which inputs were drawn.
  function updatePreview() {
    updatePending = false;
    if (!module || !controls.preview.checked) return;
    if (previewInFlight) {
      previewWanted = true;
      return;
    }
    const began = performance.now();
    const token = ++previewToken;
    const input = currentInput();
    const backdrop = currentBackdrop();
    const firstInputAt = inputAt === null ? began : inputAt;
    let workMs = null;
    const finish = (error, size, shown) => {
      if (token !== previewToken) return;
      previewNote = '';
      if (error === null) {
        if (!shown) previewNote = tooLargeToShow(size);
        showError(previewNote);
        controls.pictureBox.classList.remove('stale');
        // The empty text's picture is a strip that looks broken: a hint stands in for it.
        controls.pictureBox.classList.toggle('empty', input.text === '');
      } else {
        showError(error);
        // The picture is that of other inputs: it is greyed until one composes again.
        controls.pictureBox.classList.add('stale');
      }
      previews += 1;
      window.solvinaLastPreview = { count: previews, inputAt: firstInputAt, began, drawnAt: performance.now(), workMs,
                                    input: Object.assign({ backdrop }, input), error };
    };
    if (facesNeededLater(input.text)) {
      controls.pictureBox.classList.add('stale');
      composer.faces(input.text).then(() => {
        if (token === previewToken) schedulePreview();
      }, (e) => {
        if (token !== previewToken) return;
        inputAt = null;
        finish(e.message);
      });
      return;
    }
    inputAt = null;
    window.solvinaPreviewsBegun += 1;
    const want = backdrop === 'white' ? { picture: true } : { pixels: true };
    if (composer.kind === 'page') {
      // Drawn at once; over white from a view on the module's heap.
      let result;
      try {
        result = compose(module, input, want, backdrop === 'white');
      } catch (e) {
        finish(e.message);
        return;
      }
      show(result);
      return;
    }
    previewInFlight = true;
    const arrived = () => {
      previewInFlight = false;
      if (!previewWanted && token === previewToken) return true;
      previewWanted = false;
      updatePreview();
      return false;
    };
    composer.compose(input, want).then((result) => {
      if (arrived()) show(result);
    }, (e) => {
      if (arrived()) finish(e.message);
    });
    prepareCanvas(input);

    function show(result) {
      workMs = result.workMs;
      drawResult(result, backdrop, token, finish);
    }
  }

  // Draws a composition's result over Backdrop, then calls Finish(error, size, shown), unless
  // a later preview has begun by then.
  function drawResult(result, backdrop, token, finish) {
    if (backdrop === 'white') {
      const shown = drawPicture(result.width, result.height, paintOverWhite(result));
      // The canvas holds its own copy now: the worker's buffer may take the next picture.
      if (composer.kind === 'worker') composer.giveBack(result.rgba.buffer);
      finish(null, result, shown);
      return;
    }
    const size = { width: result.width, height: result.height };
    let pixels;
    try {
      pixels = new ImageData(result.rgba, Math.max(result.width, 1), result.height);
    } catch (e) {
      pixels = null;
    }
    (pixels ? createImageBitmap(pixels, { colorSpaceConversion: 'none' }) : Promise.reject()).then((bitmap) => {
      if (token === previewToken) finish(null, size, drawPicture(bitmap.width, bitmap.height, paintOverBackdrop(bitmap, backdrop)));
      bitmap.close();
    }, () => {
      if (token !== previewToken) return;
      shownCanvas = '';  // emptied, not painted over
      drawPicture(0, 0, () => {});
      finish(null, size, false);
    });
  }

  // A change of the inputs: the worker is asked at once (or as soon as it is done with the
  // composition it is making); the page's own module composes at the next animation frame,
  // once for all the inputs until then.
  function schedulePreview(event) {
    if (module) controls.status.textContent = '';  // a note of the last command (コピー) goes
    if (inputAt === null) inputAt = event && event.timeStamp ? event.timeStamp : performance.now();
    if (composer && composer.kind === 'worker') {
      updatePreview();
      return;
    }
    if (updatePending) return;
    updatePending = true;
    requestAnimationFrame(updatePreview);
  }

  function save() {
    if (!module) return;
    const input = currentInput();
    composer.compose(input, { png: true }).then((result) => {
      download(result.png, safeFileName(input.text));
      showError(controls.preview.checked ? previewNote : '');
    }, (e) => showError(e.message));
  }

  // The string box takes what is typed, pasted or dropped as the window's does: one line,
  // without control characters. The browser would turn a pasted line break into a blank, so
  // what arrives is looked at before it lands, and an edit the rule changes is made here.
  controls.text.addEventListener('beforeinput', (event) => {
    if (!module || event.isComposing || !event.inputType.startsWith('insert')) return;
    let arrived = event.data;
    if (arrived === null && event.dataTransfer) arrived = event.dataTransfer.getData('text/plain');
    // A drop lands where the pointer is, not at the selection; the input handler below sees it.
    if (arrived === null || event.inputType === 'insertFromDrop') return;
    const box = controls.text;
    const start = box.selectionStart;
    const edited = box.value.slice(0, start) + arrived + box.value.slice(box.selectionEnd);
    const kept = keepOneLine(module, edited, start + arrived.length);
    if (kept.text === edited) return;
    event.preventDefault();
    box.value = kept.text;
    box.setSelectionRange(kept.cursor, kept.cursor);
    schedulePreview(event);
  });
  // Whatever still brings a control character in (a drop, an input method, the text typed
  // before the module was ready) loses it here.
  function keepTextBoxOneLine() {
    const box = controls.text;
    const cursor = box.selectionStart === null ? box.value.length : box.selectionStart;
    const kept = keepOneLine(module, box.value, cursor);
    if (kept.text === box.value) return;
    box.value = kept.text;
    box.setSelectionRange(kept.cursor, kept.cursor);
  }
  controls.text.addEventListener('input', (event) => {
    if (module && !event.isComposing) keepTextBoxOneLine();
  });

  for (const control of [controls.text, controls.color, controls.size, controls.portable]) {
    control.addEventListener('input', schedulePreview);
  }
  for (const choice of document.querySelectorAll('input[name="backdrop"]')) {
    choice.addEventListener('change', (event) => {
      controls.pictureBox.dataset.backdrop = currentBackdrop();
      schedulePreview(event);
    });
  }
  controls.preview.addEventListener('change', (event) => {
    controls.pictureBox.hidden = !controls.preview.checked;
    schedulePreview(event);
  });
  controls.save.addEventListener('click', save);

  // コピー: the file on the clipboard, as an image/png item. The item is made before the first
  // wait, while the click still counts as the user's: with the PNG itself, or with the promise
  // of it where the text needs a face that is still to be fetched.
  async function copyPicture() {
    if (!module) return;
    try {
      if (!navigator.clipboard || !navigator.clipboard.write || typeof ClipboardItem === 'undefined') {
        throw new Error('このブラウザーでは画像をクリップボードにコピーできません。保存をお使いください。');
      }
      const input = currentInput();
      const blob = composer.compose(input, { png: true }).then((result) => new Blob([result.png], { type: 'image/png' }));
      await Promise.all([navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]), blob]);
      showError(controls.preview.checked ? previewNote : '');
      controls.status.textContent = 'クリップボードにコピーしました。';
    } catch (e) {
      showError(e && e.message ? e.message : String(e));
    }
  }
  controls.copy.addEventListener('click', copyPicture);

  // The picture dragged out of the page is the file, named as 保存 names it.
  const pictureCanvases = new WeakSet();
  function usePictureCanvas(canvas) {
    canvas.id = 'picture';
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', 'プレビュー');
    canvas.draggable = true;
    if (pictureCanvases.has(canvas)) return;
    pictureCanvases.add(canvas);
    canvas.addEventListener('dragstart', dragPicture);
  }
  usePictureCanvas(controls.picture);
  function dragPicture(event) {
    if (!module) {
      event.preventDefault();
      return;
    }
    const input = currentInput();
    // A drag cannot wait: a text whose face is still to come is not dragged out (the face is
    // fetched for the next try), as its picture is not shown yet.
    if (facesNeededLater(input.text)) {
      event.preventDefault();
      composer.faces(input.text).catch((e) => showError(e.message));
      return;
    }
    let png;
    try {
      png = compose(module, input, { png: true }).png;
    } catch (e) {
      event.preventDefault();
      showError(e.message);
      return;
    }
    const url = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
    event.dataTransfer.setData('DownloadURL', `image/png:${safeFileName(input.text)}:${url}`);
    event.dataTransfer.setData('text/uri-list', url);
    event.dataTransfer.effectAllowed = 'copy';
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // ---- the settings kept: a link's fragment and the last visit ------------------------------

  // The fragment (#text=…&color=%23rrggbb&size=48&portable=1&preview=1&backdrop=dark) carries
  // the inputs, so that a link opens the same picture; the same set is kept in localStorage
  // for the next visit. A link wins over the last visit; what is not understood is left out.
  const SETTINGS_KEY = 'solvina-settings';
  const BACKDROPS = ['white', 'checker', 'dark'];

  function currentSettings() {
    const params = new URLSearchParams();
    params.set('text', controls.text.value);
    params.set('color', controls.color.value);
    params.set('size', controls.size.value);
    params.set('portable', controls.portable.checked ? '1' : '0');
    params.set('preview', controls.preview.checked ? '1' : '0');
    params.set('backdrop', currentBackdrop());
    return params.toString();
  }

  function applySettings(text) {
    const params = new URLSearchParams(text);
    if (params.has('text')) controls.text.value = params.get('text');
    const colour = params.get('color');
    if (colour && /^#[0-9a-f]{6}$/i.test(colour)) controls.color.value = colour.toLowerCase();
    if (params.has('size')) controls.size.value = params.get('size');
    if (params.has('portable')) controls.portable.checked = params.get('portable') === '1';
    if (params.has('preview')) controls.preview.checked = params.get('preview') !== '0';
    const backdrop = params.get('backdrop');
    if (BACKDROPS.includes(backdrop)) document.getElementById('backdrop-' + backdrop).checked = true;
    controls.pictureBox.dataset.backdrop = currentBackdrop();
    controls.pictureBox.hidden = !controls.preview.checked;
  }

  function storedSettings() {
    try {
      return window.localStorage.getItem(SETTINGS_KEY);
    } catch (e) {
      return null;  // storage switched off or refused (some browsers for pages opened as files)
    }
  }

  let keepTimer = 0;
  // After a pause in the input: the fragment replaced (not a new history entry) and stored.
  function keepSettings() {
    clearTimeout(keepTimer);
    keepTimer = setTimeout(() => {
      const settings = currentSettings();
      if (location.hash.slice(1) !== settings) history.replaceState(null, '', '#' + settings);
      try {
        window.localStorage.setItem(SETTINGS_KEY, settings);
      } catch (e) {
        // not kept: the page works without it
      }
    }, 300);
  }

  if (location.hash.length > 1) {
    applySettings(location.hash.slice(1));
  } else {
    const stored = storedSettings();
    if (stored) applySettings(stored);
  }
  document.getElementById('form').addEventListener('input', keepSettings);
  document.getElementById('form').addEventListener('change', keepSettings);
  // A link opened in the page's own tab.
  window.addEventListener('hashchange', () => {
    if (location.hash.slice(1) === currentSettings()) return;
    applySettings(location.hash.slice(1));
    if (module) keepTextBoxOneLine();
    schedulePreview();
  });
  // Enter in the text box is 作成: with the preview on it composes at once, without it the
  // file is made straight away, as the window's direct save does.
  controls.text.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    if (controls.preview.checked) updatePreview(); else save();
  });
  document.getElementById('form').addEventListener('submit', (event) => event.preventDefault());

  // A window moved to another screen, or a zoom, changes the ratio: the picture is composed
  // again at the new resolution.
  function watchPixelRatio() {
    const query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener('change', () => {
      watchPixelRatio();
      schedulePreview();
    }, { once: true });
  }
  watchPixelRatio();
  // Any change of the layout above the picture (a narrower window wraps the form) moves it.
  new ResizeObserver(snapPictureToDevicePixels).observe(document.body);

  ready.then((started) => {
    module = started.module;
    composer = started.composer;
    window.solvinaComposer = composer;
    keepTextBoxOneLine();
    // From the start of the page's navigation to the modules ready for the first composition.
    window.solvinaStartup = { readyMs: performance.now(), kernels: module.UTF8ToString(module._solvina_kernels()),
                              composer: composer.kind };
    controls.save.disabled = false;
    controls.copy.disabled = false;
    controls.status.textContent = '';
    controls.pictureBox.hidden = !controls.preview.checked;
    updatePreview();
  }, (e) => {
    controls.status.textContent = '';
    showError(e.message);
  });

  // ---- installable and offline ----------------------------------------------------------------

  // From a web server: the manifest, and the service worker that keeps the page for a reload
  // without the network. A page opened as a file can have neither (it has offline.js instead).
  if (location.protocol === 'http:' || location.protocol === 'https:') {
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'manifest.webmanifest';
    document.head.appendChild(manifest);
    if ('serviceWorker' in navigator) {
      // On a first visit the page was fetched before the worker took it over: what it fetched
      // (the faces) is fetched again through the worker, which keeps it; a face that arrives
      // later is fetched again when it has come (fetchFont).
      if (!navigator.serviceWorker.controller) {
        navigator.serviceWorker.addEventListener('controllerchange', () => {
          workerTookOver = true;
          const urls = new Set(fontsFetched.files.map((f) => new URL(f, location.href).href));
          for (const entry of performance.getEntriesByType('resource')) urls.add(entry.name);
          for (const url of urls) if (new URL(url).origin === location.origin) keepThroughWorker(url);
        }, { once: true });
      }
      navigator.serviceWorker.register('sw.js').then((registration) => {
        // A new build's worker, once installed, is told to take over; the next load is then
        // the new page. A registration that exists is not checked again by register(): each
        // visit asks.
        const takeOver = (worker) => {
          if (worker && navigator.serviceWorker.controller) worker.postMessage('take-over');
        };
        takeOver(registration.waiting);
        registration.addEventListener('updatefound', () => {
          const worker = registration.installing;
          if (!worker) return;
          worker.addEventListener('statechange', () => {
            if (worker.state === 'installed') takeOver(worker);
          });
        });
        registration.update().catch(() => {});
      }).catch(() => {
        // no worker (a private window may refuse it): the page works as before, online
      });
    }
  }

  // For scripts and tests: the bytes 保存 would download for these inputs, at the screen's
  // resolution unless PixelsPerInch is given. Rejects with the error's text, as the page shows it.
  window.solvinaRender = function (text, colour, sizeText, portable, pixelsPerInch) {
    return ready.then((started) => {
      const ppi = pixelsPerInch === undefined ? screenPixelsPerInch() : Math.round(Number(pixelsPerInch));
      return started.composer.compose({ text: String(text), colour: String(colour), sizeText: String(sizeText),
                                        portable: Boolean(portable), pixelsPerInch: ppi }, { png: true });
    }).then((result) => result.png, (e) => Promise.reject(e.message));
  };
})();
