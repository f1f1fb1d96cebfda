// The page: the main window's controls as a form, the picture over white redrawn as the user
// types (at most one composition per animation frame), 保存 as a download of the PNG, and
// window.solvinaRender for scripts. All the work is done by the WebAssembly module; nothing
// leaves the browser.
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

  const $ = (id) => document.getElementById(id);
  const controls = {
    text: $('text'), color: $('color'), size: $('size'), preview: $('preview'),
    portable: $('portable'), save: $('save'), picture: $('picture'),
    pictureBox: $('picture-box'), error: $('error'), status: $('status'),
  };

  // ---- loading ------------------------------------------------------------------------------

  function loadScript(src) {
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

  // The font files fetched so far, and their bytes, for scripts and tests.
  const fontsFetched = { files: [], bytes: 0 };
  window.solvinaFontsFetched = fontsFetched;

  async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  async function fetchFont(url) {
    const bytes = await fetchBytes(url);
    fontsFetched.files.push(url);
    fontsFetched.bytes += bytes.length;
    return bytes;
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

  // Whether Text needs a face the module does not have yet (fetching it or not).
  const facesArrived = new Set();
  function facesNeededLater(text) {
    for (const f of facesNeeded(text)) if (!facesArrived.has(f)) return true;
    return false;
  }

  // Fetches the faces Text needs that the module does not have yet, each once, and hands them
  // to it. Resolves when the module has them all.
  const facesLoading = new Map();  // face index -> promise of its arrival in the module
  function ensureFaces(module, text) {
    const waits = [];
    for (const f of facesNeeded(text)) {
      if (!facesLoading.has(f)) {
        facesLoading.set(f, fetchFont(FONT_FILES[f]).then((bytes) => {
          module.FS.writeFile(FONT_FOLDER + '/' + FONT_FILES[f].split('/').pop(), bytes);
          withStrings(module, [FONT_FOLDER], (folder) => {
            if (module._solvina_faces_added(folder) !== 0) throw new Error(lastError(module));
          });
          facesArrived.add(f);
        }, (e) => {
          facesLoading.delete(f);  // tried again by the next text that needs it
          throw e;
        }));
      }
      waits.push(facesLoading.get(f));
    }
    return Promise.all(waits);
  }

  // From a web server the module and the fonts are fetched; a page opened as a file may not
  // fetch anything, so there they come from offline.js, the same bytes as script text.
  async function loadAssets() {
    if (location.protocol === 'file:') {
      await loadScript('offline.js');
      const offline = window.solvinaOfflineAssets;
      delete window.solvinaOfflineAssets;
      return { wasmBinary: fromBase64(offline.wasm), fonts: offline.fonts.map(fromBase64) };
    }
    return { wasmBinary: null, fonts: [await fetchFont(FONT_FILES[0])] };
  }

  async function startModule() {
    const assets = await loadAssets();
    const options = {};
    if (assets.wasmBinary) options.wasmBinary = assets.wasmBinary;
    const module = await createSolvinaModule(options);
    module.FS.mkdir(FONT_FOLDER);
    // Offline every face is there from the start; online the display face only.
    assets.fonts.forEach((bytes, i) => {
      module.FS.writeFile(FONT_FOLDER + '/' + FONT_FILES[i].split('/').pop(), bytes);
      facesLoading.set(i, Promise.resolve());
      facesArrived.add(i);
    });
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

  // One composition: {png} and/or {width, height, rgba}; throws Error with the error box's text.
  function compose(module, input, want) {
    return withStrings(module, [input.text, input.colour, input.sizeText], (text, colour, size) => {
      const failed = module._solvina_compose(text, colour, size, input.portable ? 1 : 0,
                                             want.picture ? 1 : 0, want.png ? 1 : 0);
      if (failed) throw new Error(lastError(module));
      const result = {};
      if (want.png) {
        const p = module._solvina_png_data();
        result.png = module.HEAPU8.slice(p, p + module._solvina_png_size());
      }
      if (want.picture) {
        result.width = module._solvina_picture_width();
        result.height = module._solvina_picture_height();
        const p = module._solvina_picture_data();
        result.rgba = new Uint8ClampedArray(module.HEAPU8.slice(p, p + result.width * result.height * 4).buffer);
      }
      return result;
    });
  }

  // ---- the form -----------------------------------------------------------------------------

  function currentInput() {
    return {
      text: controls.text.value,
      colour: controls.color.value,
      sizeText: controls.size.value,
      portable: controls.portable.checked,
    };
  }

  function showError(text) { controls.error.textContent = text; }

  function drawPicture(result) {
    const canvas = controls.picture;
    // A canvas cannot be 0 wide; a picture that is (it never is here) shows as nothing.
    canvas.width = Math.max(result.width, 1);
    canvas.height = Math.max(result.height, 1);
    if (result.width > 0 && result.height > 0) {
      canvas.getContext('2d').putImageData(new ImageData(result.rgba, result.width, result.height), 0, 0);
    }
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

  const ready = startModule();
  let module = null;
  let updatePending = false;
  let inputAt = null;  // when the first input since the last preview arrived
  let previews = 0;

  function updatePreview() {
    updatePending = false;
    if (!module || !controls.preview.checked) return;
    const text = controls.text.value;
    if (facesNeededLater(text)) {
      // A face still on its way: the preview is drawn when it has come.
      updatePending = true;
      ensureFaces(module, text).then(updatePreview, (e) => { updatePending = false; showError(e.message); });
      return;
    }
    const began = performance.now();
    try {
      drawPicture(compose(module, currentInput(), { picture: true }));
      showError('');
    } catch (e) {
      showError(e.message);
    }
    const drawnAt = performance.now();
    previews += 1;
    window.solvinaLastPreview = { count: previews, inputAt: inputAt === null ? began : inputAt, began, drawnAt };
    inputAt = null;
  }

  function schedulePreview(event) {
    if (inputAt === null) inputAt = event && event.timeStamp ? event.timeStamp : performance.now();
    if (updatePending) return;
    updatePending = true;
    requestAnimationFrame(updatePreview);
  }

  function save() {
    if (!module) return;
    const input = currentInput();
    if (facesNeededLater(input.text)) {
      ensureFaces(module, input.text).then(save, (e) => showError(e.message));
      return;
    }
    try {
      download(compose(module, input, { png: true }).png, safeFileName(input.text));
      showError('');
    } catch (e) {
      showError(e.message);
    }
  }

  for (const control of [controls.text, controls.color, controls.size, controls.portable]) {
    control.addEventListener('input', schedulePreview);
  }
  controls.preview.addEventListener('change', (event) => {
    controls.pictureBox.hidden = !controls.preview.checked;
    schedulePreview(event);
  });
  controls.save.addEventListener('click', save);
  // Enter in the text box is 作成: with the preview on it composes at once, without it the
  // file is made straight away, as the window's direct save does.
  controls.text.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    if (controls.preview.checked) updatePreview(); else save();
  });
  document.getElementById('form').addEventListener('submit', (event) => event.preventDefault());

  ready.then((m) => {
    module = m;
    // From the start of the page's navigation to a module ready for the first composition.
    window.solvinaStartup = { readyMs: performance.now() };
    controls.save.disabled = false;
    controls.status.textContent = '';
    controls.pictureBox.hidden = !controls.preview.checked;
    updatePreview();
  }, (e) => {
    controls.status.textContent = '';
    showError(e.message);
  });

  // For scripts and tests: the bytes 保存 would download for these inputs. Rejects with the
  // error's text, as the page shows it.
  window.solvinaRender = function (text, colour, sizeText, portable) {
    return ready.then((m) => ensureFaces(m, String(text)).then(() => m)).then((m) => {
      try {
        return compose(m, { text: String(text), colour: String(colour), sizeText: String(sizeText),
                            portable: Boolean(portable) }, { png: true }).png;
      } catch (e) {
        return Promise.reject(e.message);
      }
    }, (e) => Promise.reject(e.message));
  };
})();
