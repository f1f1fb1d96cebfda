// The web page in headless chromium: typed and pasted input, the preview's pixels, 保存's
// download against `solvina render` (every chunk but tIME byte for byte) with both modules and
// at three pixel ratios, errors, a picture too wide to show, the first sight, every screen
// width, the backdrops, the clipboard and the dragged file, links and remembered settings,
// installing and reloading offline, keyboard order, the page opened from a file, screenshots,
// and the figures of the page set against the desktop build's in the same run.
//
//   node page_test.mjs --site DIR --solvina BIN --work DIR [--bench BIN]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

// ---- arguments and checks ---------------------------------------------------------------------

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const need of ['site', 'solvina', 'work']) {
  if (!args[need]) throw new Error(`missing --${need}`);
}
const site = path.resolve(args.site);
const work = path.resolve(args.work);
fs.mkdirSync(work, { recursive: true });
if (!fs.existsSync(path.join(site, 'index.html'))) {
  console.error(`no page in ${site}: run make web first`);
  process.exit(1);
}

let failures = 0;
let passes = 0;
function check(ok, what, detail) {
  if (ok) {
    passes += 1;
  } else {
    failures += 1;
    console.error(`FAIL: ${what}${detail === undefined ? '' : `\n      ${detail}`}`);
  }
}

// ---- PNG helpers ------------------------------------------------------------------------------

// The chunks of a PNG as {type, bytes}, where bytes is the whole chunk (length to CRC).
function chunks(png) {
  const out = [];
  let at = 8;
  while (at + 12 <= png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    out.push({ type, bytes: png.subarray(at, at + 12 + length) });
    at += 12 + length;
    if (type === 'IEND') break;
  }
  return out;
}

// '' when A and B hold the same signature and the same chunks but tIME; else what differs.
function differenceButTime(a, b) {
  if (!a.subarray(0, 8).equals(b.subarray(0, 8))) return 'signatures differ';
  const ca = chunks(a).filter((c) => c.type !== 'tIME');
  const cb = chunks(b).filter((c) => c.type !== 'tIME');
  if (ca.length !== cb.length) return `chunk lists differ: ${ca.map((c) => c.type)} / ${cb.map((c) => c.type)}`;
  for (let i = 0; i < ca.length; ++i) {
    if (!ca[i].bytes.equals(cb[i].bytes)) return `chunk ${i} (${ca[i].type}) differs`;
  }
  if (!chunks(a).some((c) => c.type === 'IEND')) return 'no IEND';
  return '';
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Decodes an 8-bit RGB or RGBA PNG without interlacing into {width, height, rgb, alpha}.
function decodeRgb(png) {
  const list = chunks(png);
  const ihdr = list[0].bytes.subarray(8, 21);
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  const channels = { 2: 3, 6: 4 }[ihdr[9]];
  if (ihdr[8] !== 8 || !channels || ihdr[12] !== 0) throw new Error('unexpected PNG layout');
  const data = zlib.inflateSync(Buffer.concat(list.filter((c) => c.type === 'IDAT').map((c) => c.bytes.subarray(8, -4))));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = data[y * (stride + 1)];
    const line = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= channels ? rows[y * stride + x - channels] : 0;
      const up = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? rows[(y - 1) * stride + x - channels] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      rows[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  const alpha = Buffer.alloc(width * height, 255);
  for (let i = 0; i < width * height; ++i) {
    rows.copy(rgb, i * 3, i * channels, i * channels + 3);
    if (channels === 4) alpha[i] = rows[i * 4 + 3];
  }
  return { width, height, rgb, alpha };
}

// ---- the desktop build --------------------------------------------------------------------------

function cliRender(c, out, preview) {
  const argv = ['render', c.text, '-o', out, '--size', c.size, '--color', c.colour];
  if (preview) argv.push('--preview', preview);
  if (c.portable) argv.push('--portable');
  if (c.dpi) argv.push('--dpi', String(c.dpi));
  return spawnSync(args.solvina, argv, { encoding: 'utf8' });
}

// ---- a static server on a free loopback port ----------------------------------------------------

const kTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                 '.wasm': 'application/wasm', '.ttf': 'font/ttf', '.otf': 'font/otf', '.png': 'image/png',
                 '.webmanifest': 'application/manifest+json' };

// Held maps a path to a promise that its answers wait for.
function serve(root, held = new Map()) {
  const server = http.createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    if (held.has(name)) await held.get(name);
    const file = path.join(root, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

// ---- the page -----------------------------------------------------------------------------------

async function openPage(context, url) {
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  page.on('crash', () => consoleErrors.push('the page crashed'));
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  await page.goto(url);
  await page.waitForFunction(() => window.solvinaStartup !== undefined, null, { timeout: 120000 });
  return { page, consoleErrors };
}

// Sets the form as a user would: the text typed, the colour picked, the size typed, the
// switches clicked to the wanted state; then waits for the preview of these inputs.
// The number of previews the page has drawn so far.
function previewCount(page) {
  return page.evaluate(() => (window.solvinaLastPreview ? window.solvinaLastPreview.count : 0));
}

// Waits for a preview after the Before-th, then returns its timings.
async function nextPreview(page, before) {
  await page.waitForFunction((n) => window.solvinaLastPreview && window.solvinaLastPreview.count > n, before);
  return page.evaluate(() => window.solvinaLastPreview);
}

// Sets the form as a user would: the text typed, the colour picked, the size typed, the
// switches clicked to the wanted state; then waits for the preview of these inputs.
async function setInputs(page, c) {
  await page.fill('#text', '');
  if (c.text) await page.locator('#text').pressSequentially(c.text);
  await page.locator('#color').fill(c.colour);
  await page.fill('#size', '');
  await page.locator('#size').pressSequentially(c.size);
  if ((await page.isChecked('#portable')) !== Boolean(c.portable)) await page.click('#portable');
  // Two frames later every input has been seen (the driver's keys may still be on their way
  // when it returns); the preview of these inputs is the next frame's, or later where the text
  // needs a face the page fetches first (the emoji face is 11 MB).
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const drawn = await eventually(page, () => {
    const last = window.solvinaLastPreview;
    const $ = (id) => document.getElementById(id);
    const backdrop = document.querySelector('input[name="backdrop"]:checked');
    return Boolean(last && last.input) && last.input.text === $('text').value && last.input.colour === $('color').value &&
      last.input.sizeText === $('size').value && last.input.portable === $('portable').checked &&
      last.input.backdrop === (backdrop ? backdrop.value : 'white') &&
      last.input.pixelsPerInch === Math.max(1, Math.round(96 * (window.devicePixelRatio || 1)));
  }, null, 120);
  check(drawn, `${c.label || c.text}: the preview of the inputs is drawn`,
        JSON.stringify(await page.evaluate(() => window.solvinaLastPreview && window.solvinaLastPreview.input)));
  // Then no other follows.
  const first = await page.evaluate(() => window.solvinaLastPreview);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const then = await page.evaluate(() => window.solvinaLastPreview);
  check(then.count === first.count, `${c.label || c.text}: the preview settles after the input`,
        `${JSON.stringify(first)} then ${JSON.stringify(then)}`);
}

async function canvasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('picture');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: canvas.width, height: canvas.height, rgba: Array.from(data) };
  });
}

async function saveDownload(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const file = path.join(work, `download-${passes + failures}.png`);
  await download.saveAs(file);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

// '' when the canvas holds the reference picture, padded with white by at most Pad - 1
// pixels right and below (the page pads to whole device pixel steps); else what differs.
function samePicture(canvas, reference, pad = 1) {
  const fits = (have, want) => have >= want && have - want < pad;
  if (!fits(canvas.width, reference.width) || !fits(canvas.height, reference.height)) {
    return `size ${canvas.width}x${canvas.height}, expected ${reference.width}x${reference.height}`;
  }
  for (let y = 0; y < canvas.height; ++y) {
    for (let x = 0; x < canvas.width; ++x) {
      const inside = x < reference.width && y < reference.height;
      for (let k = 0; k < 3; ++k) {
        const want = inside ? reference.rgb[(y * reference.width + x) * 3 + k] : 255;
        if (canvas.rgba[(y * canvas.width + x) * 4 + k] !== want) return `pixel ${x},${y} differs`;
      }
    }
  }
  return '';
}

// The cases of the comparison with the command line: what is typed, and the file name 保存
// offers for it.
const kCases = [
  { label: 'Latin', text: 'Hello World', colour: '#000000', size: '48', file: 'Hello World.png' },
  { label: 'Japanese', text: 'ソルヴィナ 文字列', colour: '#2040c0', size: '36', file: 'ソルヴィナ 文字列.png' },
  { label: 'empty text', text: '', colour: '#000000', size: '48', file: 'solvina.png' },
  { label: 'a lone space', text: ' ', colour: '#ff0000', size: '48', file: 'solvina.png' },
  { label: 'size 1', text: 'Ab', colour: '#008000', size: '1', file: 'Ab.png' },
  { label: 'portable switch', text: 'Qy ab  cd', colour: '#804020', size: '30', portable: true, file: 'Qy ab  cd.png' },
  { label: 'mixed, file name with a slash', text: 'a/b ソ? x', colour: '#123456', size: '20', file: 'a_b ソ_ x.png' },
  { label: 'a long Japanese text, its name cut to 200 bytes', text: 'ソ'.repeat(70), colour: '#000000', size: '8',
    file: 'ソ'.repeat(66) + '.png' },
  { label: 'Hebrew', text: 'שלום עולם abc', colour: '#000000', size: '48', file: 'שלום עולם abc.png' },
  { label: 'Arabic', text: 'مرحبا بالعالم (2027)', colour: '#106030', size: '40', file: 'مرحبا بالعالم (2027).png' },
  // The browser's download turns the zero-width joiners of the file name into "_".
  { label: 'emoji', text: '🎉 Happy 2027 👨‍👩‍👧 1️⃣', colour: '#c02020', size: '48', file: '🎉 Happy 2027 👨_👩_👧 1️⃣.png' },
  { label: 'Hangul, Thai, Devanagari, Greek', text: '안녕 สวัสดี नमस्ते Γειά', colour: '#000000', size: '30',
    file: '안녕 สวัสดี नमस्ते Γειά.png' },
];

async function compareWithCommandLine(page) {
  for (const c of kCases) {
    await setInputs(page, c);
    const reference = path.join(work, 'reference.png');
    const referencePreview = path.join(work, 'reference-preview.png');
    const cli = cliRender(c, reference, referencePreview);
    if (cli.status !== 0) {
      check(false, `${c.label}: solvina render`, cli.stderr);
      continue;
    }
    const expected = fs.readFileSync(reference);
    check(samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(referencePreview))) === '',
          `${c.label}: the preview shows the picture over white of solvina render --preview`,
          samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(referencePreview))));
    const saved = await saveDownload(page);
    check(saved.name === c.file, `${c.label}: 保存 offers ${c.file}`, `got ${saved.name}`);
    const difference = differenceButTime(saved.bytes, expected);
    check(difference === '', `${c.label}: the download equals solvina render's file but for tIME`, difference);
    const scripted = Buffer.from(await page.evaluate((x) => window.solvinaRender(x.text, x.colour, x.size, x.portable)
      .then((bytes) => Array.from(bytes)), c));
    check(differenceButTime(scripted, expected) === '', `${c.label}: solvinaRender gives the same bytes`,
          differenceButTime(scripted, expected));
  }
}

async function errorsAndRecovery(page) {
  // A size beyond any bitmap: the window's error text, also from the command line.
  const big = { text: 'Big', colour: '#000000', size: '100000' };
  const cli = cliRender(big, path.join(work, 'big.png'));
  const cliText = cli.stderr.trim().replace(/^solvina render: /, '');
  check(cli.status !== 0 && cliText.length > 0, 'oversize: solvina render fails', cli.stderr);
  await setInputs(page, big);
  const shown = await page.textContent('#error');
  check(shown === cliText, 'oversize: the page shows the error box text', `page "${shown}", command line "${cliText}"`);
  const rejected = await page.evaluate((x) => window.solvinaRender(x.text, x.colour, x.size, false)
    .then(() => 'resolved', (e) => String(e)), big);
  check(rejected === cliText, 'oversize: solvinaRender rejects with the text', rejected);
  const greyed = () => page.evaluate(() => Number(getComputedStyle(document.getElementById('picture')).opacity));
  check(await greyed() < 1, 'oversize: the picture of the last inputs is greyed under the error');
  // The next input composes again and clears the message.
  const next = { text: 'Big', colour: '#000000', size: '40' };
  await setInputs(page, next);
  check((await page.textContent('#error')) === '', 'after an error the next composition clears #error');
  check(await greyed() === 1, 'after an error the next picture is shown plainly');
  const ok = await page.evaluate((x) => window.solvinaRender(x.text, x.colour, x.size, false).then((b) => b.length), next);
  check(ok > 0, 'after an error solvinaRender works again');
  // Pasted letters in the size box read as 48, as the window reads them.
  await page.fill('#size', 'abc');
  const pasted = Buffer.from(await page.evaluate(() => window.solvinaRender('Big', '#000000', 'abc', false).then((b) => Array.from(b))));
  const at48 = path.join(work, 'at48.png');
  cliRender({ text: 'Big', colour: '#000000', size: '48' }, at48);
  check(differenceButTime(pasted, fs.readFileSync(at48)) === '', 'a size that is no number reads as 48');
  // Letters typed into the size box are refused.
  await page.fill('#size', '');
  await page.locator('#size').pressSequentially('4x8');
  check((await page.inputValue('#size')) === '48', 'the size box takes digits only from the keyboard',
        await page.inputValue('#size'));
}

// The text rule the window and the command line share: solvinaRender refuses what
// solvina render refuses, in its words; the text box drops what the window's box drops.
async function controlCharacters(page, origin) {
  for (const [label, text] of [['a tab', 'a\tb'], ['NEL (U+0085)', 'a\u0085b'], ['escape', '\u001b[31m'],
                               ['a line break inside', 'a\nb'], ['DEL', 'a\u007f']]) {
    const cli = cliRender({ text, colour: '#000000', size: '48' }, path.join(work, 'ctl.png'));
    const cliText = cli.stderr.trim().replace(/^solvina render: /, '');
    check(cli.status === 2 && cliText.includes('control character'), `${label}: solvina render refuses it`, cli.stderr);
    const rejected = await page.evaluate((t) => window.solvinaRender(t, '#000000', '48', false)
      .then(() => 'resolved', (e) => String(e)), text);
    check(rejected === cliText, `${label}: solvinaRender refuses it with render's words`, `"${rejected}" / "${cliText}"`);
  }

  // Typed and pasted, as the window's box takes them: one line, no control characters, the
  // text after the cursor kept and the cursor after what arrived.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const cases = [
    { label: 'typed with a tab', before: '', at: 0, typed: 'Hel\tlo', kept: 'Hello', cursor: 5 },
    { label: 'typed escape, NEL and DEL', before: 'ad', at: 1, typed: 'b\u001b\u0085c\u007f', kept: 'abcd', cursor: 3 },
    { label: 'pasted two lines', before: '', at: 0, pasted: 'Hello\r\nWorld', kept: 'Hello', cursor: 5 },
    { label: 'pasted into the middle', before: 'abcd', at: 2, pasted: 'X\tY\nZ', kept: 'abXYcd', cursor: 4 },
    { label: 'pasted plain text', before: 'ab', at: 2, pasted: 'ソ c', kept: 'abソ c', cursor: 5 },
  ];
  for (const c of cases) {
    await page.fill('#text', c.before);
    await page.evaluate((at) => document.getElementById('text').setSelectionRange(at, at), c.at);
    if (c.typed !== undefined) {
      await page.keyboard.insertText(c.typed);
    } else {
      await page.evaluate((t) => navigator.clipboard.writeText(t), c.pasted);
      await page.keyboard.press('Control+V');
    }
    const box = await page.evaluate(() => {
      const t = document.getElementById('text');
      return { value: t.value, cursor: t.selectionStart };
    });
    check(box.value === c.kept && box.cursor === c.cursor, `${c.label}: the box keeps what the window's keeps`,
          `${JSON.stringify(box)}, expected ${JSON.stringify({ value: c.kept, cursor: c.cursor })}`);
  }
  // The picture and the file are those of the kept text.
  const kept = { text: 'abXYcd', colour: '#000000', size: '48' };
  await page.fill('#text', 'abcd');
  await page.evaluate(() => document.getElementById('text').setSelectionRange(2, 2));
  await page.evaluate(() => navigator.clipboard.writeText('X\tY\nZ'));
  const before = await previewCount(page);
  await page.keyboard.press('Control+V');
  await nextPreview(page, before);
  const reference = path.join(work, 'kept.png');
  const referencePreview = path.join(work, 'kept-preview.png');
  cliRender(kept, reference, referencePreview);
  const shown = samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(referencePreview)));
  check(shown === '', 'a pasted text: the preview is that of the kept text', shown);
  const saved = await saveDownload(page);
  check(differenceButTime(saved.bytes, fs.readFileSync(reference)) === '', 'a pasted text: 保存 writes the kept text\'s file');
}

// A picture wider than a canvas can be: the page says so in #error, 保存 still writes the
// file, and the next picture that fits shows again and clears the message.
async function widePicture(page) {
  const wide = { text: 'x'.repeat(1880), colour: '#000000', size: '48' };
  const reference = path.join(work, 'wide.png');
  const referencePreview = path.join(work, 'wide-preview.png');
  const cli = cliRender(wide, reference, referencePreview);
  const width = cli.status === 0 ? decodeRgb(fs.readFileSync(referencePreview)).width : 0;
  check(width > 65535, 'the wide text makes a picture wider than 65,535 pixels', `width ${width}`);
  const before = await previewCount(page);
  await page.fill('#text', wide.text);
  await nextPreview(page, before);
  const shown = await page.textContent('#error');
  check(shown.includes(String(width)), 'a picture too wide to show: #error says so', shown);
  const saved = await saveDownload(page);
  check(differenceButTime(saved.bytes, fs.readFileSync(reference)) === '', 'a picture too wide to show: 保存 writes render\'s file');
  check((await page.textContent('#error')) === shown, 'a picture too wide to show: the message stays after 保存');
  const next = { text: 'Fits', colour: '#000000', size: '48' };
  await setInputs(page, next);
  check((await page.textContent('#error')) === '', 'after a picture too wide, the next one clears #error');
  const nextPreviewFile = path.join(work, 'fits-preview.png');
  cliRender(next, path.join(work, 'fits.png'), nextPreviewFile);
  const difference = samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(nextPreviewFile)));
  check(difference === '', 'after a picture too wide, the next one shows', difference);
}

// The served page composes in its worker. Typing while the worker makes a long composition:
// the box takes each key at once (its input events are handled while the composition is still
// on its way), the picture of the text that was replaced is never shown (each picture drawn is
// that of the box at the time), and the last text wins, as render --preview draws it.
async function typingDuringALongComposition(page) {
  const kind = await page.evaluate(() => window.solvinaStartup.composer);
  check(kind === 'worker', 'the served page composes in its worker', kind);
  await setInputs(page, { label: 'before the long composition', text: 'Short', colour: '#000000', size: '72' });
  await page.evaluate(() => {
    const log = { keys: [], drawn: [] };
    window.testLog = log;
    const box = document.getElementById('text');
    box.addEventListener('input', () => log.keys.push({ value: box.value, composing: window.solvinaComposer.inFlight }));
    let last = window.solvinaLastPreview;
    Object.defineProperty(window, 'solvinaLastPreview', {
      configurable: true,
      get: () => last,
      set: (v) => {
        last = v;
        log.drawn.push({ text: v.input.text, box: box.value, error: v.error });
      },
    });
  });
  const long = 'x'.repeat(1500);  // about 105,000 x 100 pixels at 72 pt
  await page.fill('#text', long);
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Last');
  const settled = await eventually(page, () => window.solvinaLastPreview.input.text === 'Last' &&
                                              window.solvinaComposer.inFlight === 0, null, 60);
  const log = await page.evaluate(() => {
    const l = window.testLog;
    delete window.solvinaLastPreview;
    window.solvinaLastPreview = l.drawn.length ? Object.assign({}, window.solvinaLastPreview) : undefined;
    return l;
  });
  const typed = log.keys.filter((k) => k.value !== long);
  check(settled && typed.length === 4 && typed[0].composing > 0,
        'typing during a long composition: the box takes the keys while it runs', JSON.stringify(typed));
  check(log.drawn.every((d) => d.text === d.box) && !log.drawn.some((d) => d.text === long),
        'typing during a long composition: no stale picture is shown', JSON.stringify(log.drawn.map((d) => [d.text.length, d.box.length])));
  const reference = path.join(work, 'last-preview.png');
  cliRender({ text: 'Last', colour: '#000000', size: '72' }, path.join(work, 'last.png'), reference);
  const same = samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(reference)));
  check(same === '', 'typing during a long composition: the last text wins', same);
}

// At device pixel ratios 1, 2 and 3 the page composes at 96, 192 and 288 pixels per inch, as
// the window does: the canvas shows render --preview's picture at that resolution with one
// image pixel on each device pixel (what the screen shows, read back), and 保存 writes
// render --dpi's file.
async function pixelRatios(browser, serverUrl) {
  for (const ratio of [1, 2, 3]) {
    const context = await browser.newContext({ acceptDownloads: true, deviceScaleFactor: ratio,
                                               viewport: { width: 720, height: 360 } });
    const { page } = await openPage(context, serverUrl);
    const c = { label: `ratio ${ratio}`, text: 'Crisp ソ', colour: '#a03020', size: '20', dpi: 96 * ratio };
    await setInputs(page, c);
    const reference = path.join(work, `ratio${ratio}.png`);
    const referencePreview = path.join(work, `ratio${ratio}-preview.png`);
    const cli = cliRender(c, reference, referencePreview);
    check(cli.status === 0, `${c.label}: solvina render --dpi ${c.dpi}`, cli.stderr);
    const expected = decodeRgb(fs.readFileSync(referencePreview));
    const drawn = samePicture(await canvasPixels(page), expected, ratio);
    check(drawn === '', `${c.label}: the canvas holds render --preview --dpi ${c.dpi}'s picture`, drawn);
    // The screen in device pixels, cut where the canvas lies.
    const box = await page.evaluate(() => {
      const r = document.getElementById('picture').getBoundingClientRect();
      return { left: r.left, top: r.top };
    });
    const shot = decodeRgb(await page.screenshot({ scale: 'device' }));
    const x0 = Math.round(box.left * ratio), y0 = Math.round(box.top * ratio);
    const seen = { width: expected.width, height: expected.height, rgba: new Array(expected.width * expected.height * 4) };
    for (let y = 0; y < expected.height; ++y) {
      for (let x = 0; x < expected.width; ++x) {
        const from = ((y0 + y) * shot.width + x0 + x) * 3;
        const to = (y * expected.width + x) * 4;
        for (let k = 0; k < 3; ++k) seen.rgba[to + k] = shot.rgb[from + k];
      }
    }
    const onScreen = samePicture(seen, expected);
    check(onScreen === '', `${c.label}: the screen shows one image pixel per device pixel`, onScreen);
    const saved = await saveDownload(page);
    const difference = differenceButTime(saved.bytes, fs.readFileSync(reference));
    check(difference === '', `${c.label}: 保存 writes render --dpi ${c.dpi}'s file`, difference);
    await context.close();
  }
}

// What a first visit sees: what the page makes and that nothing is sent, a hint where the
// empty text's white strip would be, the portable switch in plain words with its meaning in
// its title.
async function firstSight(browser, serverUrl) {
  const context = await browser.newContext({ viewport: { width: 720, height: 480 } });
  const { page } = await openPage(context, serverUrl);
  const about = await page.textContent('#about');
  check(/PNG/.test(about) && /送信されません/.test(about) && await page.isVisible('#about'),
        'the page says what it makes and that nothing is sent', about);
  check(await page.isVisible('#hint') && await page.isHidden('#picture'), 'an empty text shows a hint, not a strip');
  const before = await previewCount(page);
  await page.locator('#text').pressSequentially('A');
  await nextPreview(page, before);
  check(await page.isHidden('#hint') && await page.isVisible('#picture'), 'a text shows its picture in place of the hint');
  await page.fill('#text', '');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  check(await page.isVisible('#hint'), 'emptied again, the hint comes back');
  const portable = await page.evaluate(() => {
    const box = document.getElementById('portable');
    return { label: box.labels[0].textContent.trim(), title: box.closest('[title]') ? box.closest('[title]').title : '' };
  });
  check(portable.label !== 'MMX を使わない' && /移植版/.test(portable.title) && /MMX/.test(portable.title),
        'the portable switch says what it does, its title what it means', JSON.stringify(portable));
  await context.close();
}

// Every screen: from 320 CSS pixels up nothing overflows sideways and 保存 is whole; on a
// touch screen every control (a check box with its label) is at least 44 pixels high; in
// dark mode the page's colours follow and the preview stays over white.
async function everyScreen(browser, serverUrl) {
  for (const width of [320, 375, 1024]) {
    const context = await browser.newContext({ viewport: { width, height: 640 }, deviceScaleFactor: 2,
                                               isMobile: width < 1024, hasTouch: width < 1024 });
    const { page } = await openPage(context, serverUrl);
    await setInputs(page, { label: `${width} px`, text: 'Solvina ソルヴィナ 文字列 and a longer title', colour: '#000000', size: '48' });
    const layout = await page.evaluate(() => {
      const ids = ['text', 'color', 'size', 'preview', 'portable', 'save', 'picture-box', 'error', 'about'];
      const outside = ids.filter((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return r.left < 0 || r.right > document.documentElement.clientWidth + 0.5;
      });
      const heights = ['text', 'color', 'size', 'save', 'copy'].map((id) => [id, document.getElementById(id).getBoundingClientRect().height])
        .concat(['preview', 'portable', 'backdrop-dark'].map((id) => [id, document.getElementById(id).closest('.check').getBoundingClientRect().height]));
      return { scrollWidth: document.documentElement.scrollWidth, clientWidth: document.documentElement.clientWidth,
               outside, heights, coarse: matchMedia('(pointer: coarse)').matches };
    });
    check(layout.scrollWidth <= layout.clientWidth && layout.outside.length === 0,
          `${width} px: nothing overflows sideways`, JSON.stringify(layout));
    if (layout.coarse) {
      const low = layout.heights.filter(([, h]) => h < 44);
      check(low.length === 0, `${width} px, touch: every control is at least 44 px high`, JSON.stringify(low));
    }
    if (width === 320) check(layout.coarse, '320 px: the touch screen is seen as a coarse pointer');
    await context.close();
  }
  const luminance = (css) => {
    const [r, g, b] = css.match(/\d+/g).map(Number);
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  };
  const colours = {};
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({ colorScheme: scheme });
    const { page } = await openPage(context, serverUrl);
    colours[scheme] = await page.evaluate(() => ({
      page: getComputedStyle(document.body).backgroundColor,
      ink: getComputedStyle(document.body).color,
      box: getComputedStyle(document.getElementById('picture-box')).backgroundColor,
    }));
    await context.close();
  }
  check(luminance(colours.light.page) > 0.8 && luminance(colours.light.ink) < 0.2, 'light mode: dark ink on a light page',
        JSON.stringify(colours.light));
  check(luminance(colours.dark.page) < 0.2 && luminance(colours.dark.ink) > 0.8, 'dark mode: light ink on a dark page',
        JSON.stringify(colours.dark));
  check(colours.dark.box === 'rgb(255, 255, 255)', 'dark mode: the preview stays over white', colours.dark.box);
}

// The backdrops: white text shows over the checkerboard and the dark one, white stays the
// module's picture, and the file is the same under each.
async function backdrops(page) {
  const c = { label: 'pale text', text: 'Pale', colour: '#ffffff', size: '30' };
  await setInputs(page, c);
  const reference = path.join(work, 'pale.png');
  const referencePreview = path.join(work, 'pale-preview.png');
  cliRender(c, reference, referencePreview);
  const expected = fs.readFileSync(reference);
  const pixelsOf = (canvas, x, y) => canvas.rgba.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 3).join();
  for (const backdrop of ['checker', 'dark', 'white']) {
    const before = await previewCount(page);
    await page.check(`#backdrop-${backdrop}`);
    await nextPreview(page, before);
    const canvas = await canvasPixels(page);
    const colours = new Set();
    for (let i = 0; i < canvas.width * canvas.height; ++i) colours.add(canvas.rgba.slice(i * 4, i * 4 + 3).join());
    if (backdrop === 'white') {
      const same = samePicture(canvas, decodeRgb(fs.readFileSync(referencePreview)));
      check(same === '', 'white backdrop: the picture over white of render --preview', same);
    } else if (backdrop === 'dark') {
      check(pixelsOf(canvas, 0, 0) === '32,33,36' && colours.has('255,255,255'),
            'dark backdrop: white text shows over the dark grey', `corner ${pixelsOf(canvas, 0, 0)}, ${colours.size} colours`);
    } else {
      check(pixelsOf(canvas, 0, 0) === '255,255,255' && pixelsOf(canvas, 8, 0) === '204,204,204' &&
            pixelsOf(canvas, 8, 8) === '255,255,255' && colours.size > 3,
            'checkerboard: squares of 8 pixels under the text', `${pixelsOf(canvas, 0, 0)} ${pixelsOf(canvas, 8, 0)} ${pixelsOf(canvas, 8, 8)}`);
    }
    const saved = await saveDownload(page);
    const difference = differenceButTime(saved.bytes, expected);
    check(difference === '', `${backdrop} backdrop: 保存 writes render's file`, difference);
    if (backdrop === 'dark') {
      // The picture is the file itself as the browser draws it over the grey.
      const drawn = await page.evaluate(async (bytes) => {
        const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }), { colorSpaceConversion: 'none' });
        const c = document.createElement('canvas');
        c.width = bitmap.width;
        c.height = bitmap.height;
        const context = c.getContext('2d');
        context.fillStyle = '#202124';
        context.fillRect(0, 0, c.width, c.height);
        context.drawImage(bitmap, 0, 0);
        return { width: c.width, height: c.height, rgba: Array.from(context.getImageData(0, 0, c.width, c.height).data) };
      }, Array.from(saved.bytes));
      const same = drawn.width === canvas.width && drawn.height === canvas.height &&
                   drawn.rgba.every((v, i) => v === canvas.rgba[i]);
      check(same, 'dark backdrop: the picture is the file drawn over the grey', `${drawn.width}x${drawn.height} / ${canvas.width}x${canvas.height}`);
    }
  }
}

// A picture of the size of the one shown is painted over it in place: the canvas is not made
// anew (its context keeps a setting the page never makes, which a new canvas would lose), and
// it shows the new picture, not the old one, wherever they differ.
async function paintedInPlace(page) {
  const first = { label: 'in place, first', text: 'Same size', colour: '#c02020', size: '40' };
  const second = { label: 'in place, second', text: 'Same size', colour: '#2040c0', size: '40' };
  await setInputs(page, first);
  await page.evaluate(() => { document.getElementById('picture').getContext('2d').lineWidth = 7; });
  const reusedBefore = await page.evaluate(() => window.solvinaComposer.buffersReused);
  // Only the colour changes, so that no picture of another size comes between.
  await page.locator('#color').fill(second.colour);
  check(await eventually(page, (c) => window.solvinaLastPreview.input.colour === c, second.colour),
        'in place: the preview of the second colour is drawn');
  const kept = await page.evaluate(() => document.getElementById('picture').getContext('2d').lineWidth);
  check(kept === 7, 'a picture of the same size is painted over the shown one in place', `lineWidth ${kept}`);
  const reference = path.join(work, 'in-place-preview.png');
  cliRender(second, path.join(work, 'in-place.png'), reference);
  const same = samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(reference)));
  check(same === '', 'painted in place: the canvas holds the new picture of render --preview', same);
  // The worker copied it into the buffer of the picture before, which the page gave back.
  const reused = await page.evaluate(() => window.solvinaComposer.buffersReused);
  check(reused === reusedBefore + 1, 'a picture of the same size comes in the buffer the page gave back',
        `${reusedBefore} then ${reused}`);
  // A picture of another size makes the canvas anew.
  await setInputs(page, { label: 'in place, wider', text: 'Same size, wider', colour: '#2040c0', size: '40' });
  const renewed = await page.evaluate(() => document.getElementById('picture').getContext('2d').lineWidth);
  check(renewed === 1, 'a picture of another size gets a new canvas', `lineWidth ${renewed}`);
}

// While the worker composes a picture of another size, the canvas for it is made ready and
// then takes the shown one's place; the one it replaced comes back for a picture of its size
// (a character typed and taken back). Each shows render --preview's picture.
async function canvasMadeReady(page) {
  const c = { label: 'ready canvas', text: 'Ready', colour: '#106030', size: '48' };
  await setInputs(page, c);
  await page.evaluate(() => { window.testCanvas = document.getElementById('picture'); });
  await page.focus('#text');
  await page.keyboard.press('End');
  const seen = [];
  for (const [key, text] of [['x', 'Readyx'], ['Backspace', 'Ready']]) {
    const before = await previewCount(page);
    await page.keyboard.press(key);
    await nextPreview(page, before);
    seen.push(await page.evaluate(() => document.getElementById('picture') === window.testCanvas));
    const reference = path.join(work, 'ready-preview.png');
    cliRender(Object.assign({}, c, { text }), path.join(work, 'ready.png'), reference);
    const same = samePicture(await canvasPixels(page), decodeRgb(fs.readFileSync(reference)));
    check(same === '', `ready canvas: ${text} shows render --preview's picture`, same);
  }
  check(seen[0] === false && seen[1] === true,
        'a picture of another size takes a canvas made ready meanwhile, and the one it replaced comes back', seen.join());
  await page.evaluate(() => { delete window.testCanvas; });
}

// '' when two decoded PNGs hold the same pixels: the same alpha, and colours that agree once
// multiplied by it, to the unit (the browser keeps a clipboard image premultiplied, which
// loses a faint pixel's colour bits); else the first that differs.
function samePixels(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height}, expected ${b.width}x${b.height}`;
  for (let i = 0; i < a.width * a.height; ++i) {
    const alpha = a.alpha[i];
    let colour = true;
    for (let k = 0; k < 3; ++k) colour &&= Math.abs(a.rgb[i * 3 + k] - b.rgb[i * 3 + k]) * alpha / 255 <= 1;
    if (alpha !== b.alpha[i] || !colour) {
      return `pixel ${i % a.width},${Math.floor(i / a.width)}: ${[...a.rgb.subarray(i * 3, i * 3 + 3), alpha]}, ` +
             `expected ${[...b.rgb.subarray(i * 3, i * 3 + 3), b.alpha[i]]}`;
    }
  }
  return '';
}

// コピー puts render's picture on the clipboard as image/png (the browser may encode it
// anew, so the pixels are compared); the picture dragged out is render's file by 保存's name.
async function copyAndDrag(page, origin) {
  const c = { label: 'copy', text: 'Copy ソ', colour: '#2060a0', size: '30' };
  await setInputs(page, c);
  const reference = path.join(work, 'copy.png');
  cliRender(c, reference);
  const expected = fs.readFileSync(reference);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await page.evaluate(() => navigator.clipboard.writeText('not the picture'));
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('status').textContent !== '' ||
                                   document.getElementById('error').textContent !== '');
  const copied = await page.evaluate(async () => {
    for (const item of await navigator.clipboard.read()) {
      if (item.types.includes('image/png')) return Array.from(new Uint8Array(await (await item.getType('image/png')).arrayBuffer()));
    }
    return null;
  });
  check(copied !== null, 'コピー puts an image/png on the clipboard', await page.textContent('#error'));
  if (copied) {
    const same = samePixels(decodeRgb(Buffer.from(copied)), decodeRgb(expected));
    check(same === '', 'the clipboard\'s PNG holds render\'s pixels', same);
  }
  const dragged = await page.evaluate(async () => {
    const transfer = new DataTransfer();
    document.getElementById('picture').dispatchEvent(new DragEvent('dragstart', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    const [type, name, ...url] = transfer.getData('DownloadURL').split(':');
    const bytes = url.length ? Array.from(new Uint8Array(await (await fetch(url.join(':'))).arrayBuffer())) : [];
    return { type, name, bytes };
  });
  check(dragged.type === 'image/png' && dragged.name === 'Copy ソ.png', 'the picture drags out as <text>.png', `${dragged.type} ${dragged.name}`);
  check(differenceButTime(Buffer.from(dragged.bytes), expected) === '', 'the dragged file is render\'s');
}

// A link's fragment sets every input and so the picture; typing writes the fragment anew;
// a new visit without a fragment opens on the last settings.
async function linkAndMemory(browser, serverUrl) {
  const context = await browser.newContext({ acceptDownloads: true });
  const c = { label: 'link', text: 'Link ソ', colour: '#c02040', size: '30', portable: true };
  const fragment = new URLSearchParams({ text: c.text, color: c.colour, size: c.size, portable: '1', preview: '1',
                                         backdrop: 'dark' }).toString();
  const { page } = await openPage(context, `${serverUrl}#${fragment}`);
  const seen = await page.evaluate(() => ({
    text: document.getElementById('text').value, colour: document.getElementById('color').value,
    size: document.getElementById('size').value, portable: document.getElementById('portable').checked,
    dark: document.getElementById('backdrop-dark').checked,
  }));
  check(JSON.stringify(seen) === JSON.stringify({ text: c.text, colour: c.colour, size: c.size, portable: true, dark: true }),
        'a link\'s fragment sets the inputs', JSON.stringify(seen));
  const reference = path.join(work, 'link.png');
  cliRender(c, reference);
  const saved = await saveDownload(page);
  check(differenceButTime(saved.bytes, fs.readFileSync(reference)) === '', 'a link opens the same picture: 保存 writes render\'s file');

  await page.fill('#text', 'Kept');
  await page.fill('#size', '24');
  await page.waitForFunction(() => new URLSearchParams(location.hash.slice(1)).get('text') === 'Kept', null, { timeout: 5000 })
    .catch(() => {});
  const written = await page.evaluate(() => Object.fromEntries(new URLSearchParams(location.hash.slice(1))));
  check(written.text === 'Kept' && written.size === '24' && written.color === c.colour && written.portable === '1' &&
        written.backdrop === 'dark', 'typing writes the inputs into the fragment', JSON.stringify(written));

  const { page: again } = await openPage(context, serverUrl);
  const remembered = await again.evaluate(() => ({
    text: document.getElementById('text').value, size: document.getElementById('size').value,
    colour: document.getElementById('color').value, dark: document.getElementById('backdrop-dark').checked,
  }));
  check(JSON.stringify(remembered) === JSON.stringify({ text: 'Kept', size: '24', colour: c.colour, dark: true }),
        'a new visit opens on the last settings', JSON.stringify(remembered));
  // A link's text goes through the text rule too.
  await again.goto(`${serverUrl}#text=${encodeURIComponent('a\tb\u0085c')}`);
  await again.waitForFunction(() => window.solvinaStartup !== undefined);
  check((await again.inputValue('#text')) === 'abc', 'a link\'s text loses its control characters', await again.inputValue('#text'));
  await context.close();
}

// Polls Test in the page until it holds, at most Seconds; false when it never did. A promise
// it returns is awaited (waitForFunction would take the promise itself as the truth), and a
// load in between counts as not yet.
async function eventually(page, test, arg, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(false), Math.max(deadline - Date.now(), 0) + 1000); });
    const held = await Promise.race([page.evaluate(test, arg).catch(() => false), late]);
    clearTimeout(timer);
    if (held) return true;
    if (Date.now() >= deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A reload; on a loaded machine headless chromium sometimes never ends a load that meets a
// worker's takeover (seen only with every core busy), so a load that hangs is made again once.
async function reloadPage(page, url) {
  await page.reload({ waitUntil: 'domcontentloaded', timeout: 20000 })
    .catch(() => page.goto(url, { waitUntil: 'domcontentloaded', timeout: 30000 }));
}

// Installable and offline, on a copy of the site on a server of its own: the worker keeps the
// faces the page fetched, before and after it took over; the manifest and its icons pass the
// browser's install check; a new build (another worker and page) replaces the old one and its
// cache, keeping the faces; with the server gone a reload starts and saves render's file, a
// fetched face still works and one never fetched is named in the error.
async function installableAndOffline(browser) {
  const root = path.join(work, 'offline-site');
  fs.rmSync(root, { recursive: true, force: true });
  fs.cpSync(site, root, { recursive: true });
  // The Japanese face's file is held back until the worker has taken over.
  let release;
  const server = await serve(root, new Map([['/fonts/ipagp.ttf', new Promise((resolve) => { release = resolve; })]]));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const context = await browser.newContext({ acceptDownloads: true });
  try {
    const { page, consoleErrors } = await openPage(context, url);
    // Whether the one cache (or the one named) holds every file of Files.
    const holds = (files, name = null) => eventually(page, ([list, only]) => caches.keys()
      .then((keys) => (only ? keys.includes(only) : keys.length === 1) && caches.open(only || keys[0]))
      .then((cache) => cache && Promise.all(list.map((f) => cache.match(new URL(f, location.href).href))))
      .then((found) => Boolean(found) && found.every(Boolean)), [files, name], 30);
    // On this first visit: a face asked for before the worker took over and arriving after,
    // and one asked for once it has.
    const renders = (text) => page.evaluate((t) => window.solvinaRender(t, '#000000', '36', false)
      .then((b) => Array.from(b), (e) => String(e)), text);
    const early = renders('ソ');
    await eventually(page, () => navigator.serviceWorker.controller !== null, null, 60);
    release();
    await early;
    await renders('שלום');
    const faces = await page.evaluate(() => [...window.solvinaFontsFetched.files]);
    check(faces.length === 3 && await holds(faces),
          'the service worker keeps the faces fetched before and after it took over', faces.join());

    const cdp = await context.newCDPSession(page);
    // The test's browser contexts are private windows, where nothing installs: that one
    // reason is the browser's, not the page's.
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    const reasons = installabilityErrors.filter((e) => e.errorId !== 'in-incognito');
    check(reasons.length === 0, 'the page can be installed', JSON.stringify(reasons));
    const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.webmanifest'), 'utf8'));
    for (const icon of manifest.icons) {
      const png = fs.readFileSync(path.join(site, icon.src));
      const size = `${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`;
      check(size === icon.sizes && png.subarray(1, 4).toString() === 'PNG', `the manifest's ${icon.src} is a PNG of ${icon.sizes}`, size);
    }
    const favicon = await page.evaluate(() => document.querySelector('link[rel=icon]').href);
    check((await page.evaluate((u) => fetch(u).then((r) => r.ok && r.headers.get('content-type')), favicon)) === 'image/png',
          'the favicon is a PNG of the site');

    // A new build: another page script and another worker.
    const oldCache = await page.evaluate(() => caches.keys().then((k) => k[0]));
    fs.appendFileSync(path.join(root, 'page.js'), '\nself.solvinaTestBuild = "next";\n');  // the page's or its worker's global
    const worker = path.join(root, 'sw.js');
    fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(/const CACHE = 'solvina-([0-9a-f]+)'/, "const CACHE = 'solvina-$1next'"));
    // The browser may let an update check just after the first install pass: a few visits.
    let replaced = false;
    for (let visit = 0; visit < 5 && !replaced; ++visit) {
      await reloadPage(page, url);
      replaced = await eventually(page, (old) => navigator.serviceWorker.getRegistration().then((r) =>
        r && r.active && r.active.state === 'activated' && !r.installing && !r.waiting)
        .then((settled) => settled && caches.keys()).then((k) => Boolean(k) && k.length === 1 && k[0] === old + 'next'), oldCache, 20);
    }
    check(replaced, 'a new build\'s worker replaces the old cache', JSON.stringify(await page.evaluate(() => caches.keys())));
    // The old worker may still answer a visit while the new one takes over: a few visits.
    let renewed = false;
    for (let visit = 0; visit < 5 && !renewed; ++visit) {
      await reloadPage(page, url);
      await page.waitForFunction(() => window.solvinaStartup !== undefined, null, { timeout: 60000 });
      renewed = await eventually(page, (old) => window.solvinaTestBuild === 'next' &&
        caches.keys().then((k) => k.length === 1 && k[0] === old + 'next'), oldCache, 4);
    }
    check(renewed, 'after a new build the page is the new one and the old cache is gone',
          JSON.stringify(await page.evaluate(async () => ({ build: window.solvinaTestBuild || 'old', caches: await caches.keys() }))));

    check(await holds(faces, oldCache + 'next'), 'a new build\'s cache holds the faces the old one had');

    // The network gone: the server stops.
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    await reloadPage(page, url);
    const started = await eventually(page, () => window.solvinaStartup !== undefined, null, 60);
    check(started, 'without the network a reload starts the page', await page.textContent('#error').catch(() => ''));
    if (started) {
      const c = { label: 'offline', text: 'Offline ソ', colour: '#000000', size: '36' };
      await setInputs(page, c);
      const reference = path.join(work, 'offline.png');
      cliRender(c, reference);
      const saved = await saveDownload(page);
      check(differenceButTime(saved.bytes, fs.readFileSync(reference)) === '', 'offline: 保存 writes render\'s file');
      const hebrew = { text: 'שלום', colour: '#000000', size: '36' };
      cliRender(hebrew, reference);
      const bytes = await renders(hebrew.text);
      check(Array.isArray(bytes) && differenceButTime(Buffer.from(bytes), fs.readFileSync(reference)) === '',
            'offline: a face fetched on the first visit still makes render\'s file', String(bytes).slice(0, 200));
    }
    check(consoleErrors.length === 0, 'the installed page logs no error', consoleErrors.join('\n'));
    if (started) {
      // A face never fetched cannot come: the text is refused with the file named, and the
      // page goes on with the faces it has.
      const refused = await renders('مرحبا');
      check(typeof refused === 'string' && refused.includes('KacstOne.ttf'), 'offline: a face never fetched is named in the error', refused);
      check(Array.isArray(await renders('Offline ソ')), 'offline: after it the page still composes');
    }
  } finally {
    await context.close();
    server.closeAllConnections();
    server.close();
  }
}

// The SIMD module, chosen where the browser has WebAssembly SIMD, runs the SSE2 kernels; the
// plain one (?module=plain, and the page opened as a file) the plain kernels; both give
// render's files.
async function bothModules(browser, serverUrl, page) {
  const chosen = await page.evaluate(() => ({ kind: window.solvinaModuleKind, kernels: window.solvinaStartup.kernels }));
  check(chosen.kind === 'simd' && chosen.kernels === 'SSE2', 'a browser with SIMD gets the SIMD module\'s SSE2 kernels',
        JSON.stringify(chosen));
  const context = await browser.newContext();
  const { page: plain } = await openPage(context, serverUrl + '?module=plain');
  const kernels = await plain.evaluate(() => window.solvinaStartup.kernels);
  check(kernels === 'Scalar', '?module=plain gets the plain kernels', kernels);
  for (const c of [...kCases, { label: 'wide, 2 dpi', text: 'Wide '.repeat(40), colour: '#405060', size: '72', dpi: 192 }]) {
    const reference = path.join(work, 'module-reference.png');
    cliRender(c, reference);
    const expected = fs.readFileSync(reference);
    for (const [name, p] of [['SIMD', page], ['plain', plain]]) {
      const bytes = Buffer.from(await p.evaluate((x) => window.solvinaRender(x.text, x.colour, x.size, x.portable, x.dpi || 96)
        .then((b) => Array.from(b)), c));
      const difference = differenceButTime(bytes, expected);
      check(difference === '', `${c.label}: the ${name} module gives render's file`, difference);
    }
  }
  await context.close();
}

async function keyboardAndLabels(page) {
  const order = await page.evaluate(async () => {
    document.getElementById('text').focus();
    return document.activeElement.id;
  });
  const visited = [order];
  for (let i = 0; i < 7; ++i) {
    await page.keyboard.press('Tab');
    visited.push(await page.evaluate(() => document.activeElement.id));
  }
  const expected = ['text', 'color', 'size', 'preview', 'portable', 'backdrop-white', 'save', 'copy'];
  check(visited.join() === expected.join(), 'Tab visits the controls in the order of the layout', visited.join());
  const tops = await page.evaluate((ids) => ids.map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { id, top: Math.round(r.top), left: Math.round(r.left) };
  }), expected);
  const inReadingOrder = tops.every((b, i) => i === 0 || b.top > tops[i - 1].top ||
                                               (b.top === tops[i - 1].top && b.left > tops[i - 1].left));
  check(inReadingOrder, 'the Tab order is the reading order of the layout', JSON.stringify(tops));
  const unlabelled = await page.evaluate(() => ['text', 'color', 'size', 'preview', 'portable']
    .filter((id) => document.getElementById(id).labels.length === 0 ||
                    document.getElementById(id).labels[0].textContent.trim() === ''));
  check(unlabelled.length === 0, 'every control has a label', unlabelled.join());
  const labels = await page.evaluate(() => ['text', 'color', 'size', 'preview']
    .map((id) => document.getElementById(id).labels[0].textContent.trim()));
  check(labels.join() === '文字列,文字色,文字サイズ,プレビュー', 'the labels are the window\'s', labels.join());
  check((await page.textContent('#save')) === '保存', 'the save button reads 保存');

  // Enter begins a composition at once, without waiting for the next frame, and it is drawn.
  await page.click('#text');
  const drawnBefore = await previewCount(page);
  const immediate = await page.evaluate(() => {
    const before = window.solvinaPreviewsBegun;
    const text = document.getElementById('text');
    text.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return window.solvinaPreviewsBegun === before + 1;
  });
  check(immediate, 'Enter in the text box composes at once');
  check((await nextPreview(page, drawnBefore)).count === drawnBefore + 1, 'the composition Enter began is drawn');
  // With the preview off, the picture goes and Enter saves.
  await page.click('#preview');
  check(await page.isHidden('#picture-box'), 'without preview the picture is hidden');
  await page.click('#text');
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  check(download.suggestedFilename().endsWith('.png'), 'Enter without preview downloads the file');
  await page.click('#preview');
  check(await page.isVisible('#picture-box'), 'the preview comes back with the check box');
}

// The page opened as a file: the same files, its faces loaded as script text, each other
// than the display face only when a text needs it.
async function fromFile(context, httpBytes) {
  const { page, consoleErrors } = await openPage(context, pathToFileURL(path.join(site, 'index.html')).href);
  const loaded = () => page.evaluate(() => [...window.solvinaFontsFetched.files].sort().join());
  const atStart = await loaded();
  check(atStart === 'fonts/Comfortaa-Regular.ttf', 'the page opened as a file starts with the display face only', atStart);
  const kind = await page.evaluate(() => window.solvinaStartup.composer);
  check(kind === 'page', 'the page opened as a file composes in the page, which may start no worker', kind);
  const bytes = Buffer.from(await page.evaluate(() => window.solvinaRender('Hello World', '#000000', '48', false)
    .then((b) => Array.from(b))));
  check(differenceButTime(bytes, httpBytes) === '', 'the page opened as a file makes the same file');
  const c = { text: '🎉 ソ', colour: '#c02020', size: '48' };
  const reference = path.join(work, 'from-file.png');
  cliRender(c, reference);
  const faced = Buffer.from(await page.evaluate((x) => window.solvinaRender(x.text, x.colour, x.size, false, 96)
    .then((b) => Array.from(b), () => []), c));
  check(differenceButTime(faced, fs.readFileSync(reference)) === '', 'the page opened as a file loads a face a text needs',
        differenceButTime(faced, fs.readFileSync(reference)));
  const after = await loaded();
  check(after === 'fonts/Comfortaa-Regular.ttf,fonts/NotoColorEmoji.ttf,fonts/ipagp.ttf',
        'the page opened as a file loads only the faces the text needs', after);
  check(consoleErrors.length === 0, 'the page opened as a file logs no error', consoleErrors.join('\n'));
  await page.close();
}

// A page whose server lacks the display face's file: the page does not start without it, and
// says which file is missing.
async function startWithoutAFace(browser, serverUrl) {
  const context = await browser.newContext();
  const missing = 'Comfortaa-Regular.ttf';
  await context.route(`**/fonts/${missing}`, (route) => route.fulfill({ status: 404, body: '' }));
  const page = await context.newPage();
  await page.goto(serverUrl);
  await page.waitForFunction(() => document.getElementById('error').textContent !== '', null, { timeout: 120000 });
  const shown = await page.textContent('#error');
  check(missing !== null && shown.includes(missing), 'a face file missing from the page stops the start and is named', shown);
  const rejected = await page.evaluate(() => window.solvinaRender('a', '#000000', '48', false).then(() => 'resolved', (e) => String(e)));
  check(rejected === shown, 'without the start solvinaRender rejects with the same text', rejected);
  await context.close();
}

// A module that compiles but cannot be instantiated (it asks for an import the page's
// script does not give): the start fails with the browser's words, it does not wait forever.
async function startWithAModuleThatDoesNotLink(browser, serverUrl) {
  const context = await browser.newContext();
  // () -> () imported as a.zz, which the module's script does not define.
  const unlinkable = Buffer.from([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 2, 8, 1, 1, 97, 2, 122, 122, 0, 0]);
  await context.route('**/*.wasm', (route) => route.fulfill({ status: 200, contentType: 'application/wasm', body: unlinkable }));
  const page = await context.newPage();
  await page.goto(serverUrl);
  const failed = await eventually(page, () => document.getElementById('error').textContent !== '', null, 30);
  const shown = await page.textContent('#error');
  check(failed && /zz|import|link/i.test(shown), 'a module that cannot be instantiated stops the start with a message', shown);
  await context.close();
}

// A fresh page fetches the display face only, and each other face when a text first needs
// it, once. The bytes each text made the page fetch go into the figures.
async function facesOnDemand(browser, serverUrl, figures) {
  const context = await browser.newContext();
  const { page } = await openPage(context, serverUrl);
  const fetched = () => page.evaluate(() => ({ files: [...window.solvinaFontsFetched.files],
                                               bytes: window.solvinaFontsFetched.bytes }));
  const start = await fetched();
  check(start.files.join() === 'fonts/Comfortaa-Regular.ttf', 'the page starts with the display face only', start.files.join());
  figures.fontBytesFetched = { start: start.bytes };
  const steps = [
    ['Latin', 'Hello World', []],
    ['Hebrew', 'שלום עולם', ['fonts/MiriamCLM-Book.ttf']],
    ['Hebrew again', 'עולם', []],
    ['Arabic', 'مرحبا', ['fonts/KacstOne.ttf']],
    ['emoji', '🎉 1️⃣', ['fonts/NotoColorEmoji.ttf']],
    ['Japanese', 'ソルヴィナ', ['fonts/ipagp.ttf']],
  ];
  let before = start;
  for (const [label, text, wanted] of steps) {
    const made = await page.evaluate((t) => window.solvinaRender(t, '#000000', '48', false).then(() => true, (e) => String(e)), text);
    const after = await fetched();
    const added = after.files.slice(before.files.length);
    check(made === true && added.join() === wanted.join(), `${label}: the text fetches ${wanted.join(', ') || 'no face'}`,
          `${made}; fetched ${added.join(', ')}`);
    figures.fontBytesFetched[label] = after.bytes - before.bytes;
    before = after;
  }
  await context.close();
}

// ---- figures --------------------------------------------------------------------------------------

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}

async function measure(page, serverUrl, browser) {
  const figures = {};
  const kText = 'Solvina Text Maker 1';  // 20 characters, as the desktop benchmark's
  await setInputs(page, { text: kText.slice(0, -1), colour: '#000000', size: '48' });
  await page.focus('#text');
  const latencies = [];
  const busy = [];
  for (let i = 0; i < 30; ++i) {
    const before = await previewCount(page);
    await page.keyboard.press(i % 2 === 0 ? kText.slice(-1) : 'Backspace');
    const t = await nextPreview(page, before);
    latencies.push(t.drawnAt - t.inputAt);
    busy.push(t.workMs);
  }
  figures.typingToPreviewMs = median(latencies);
  figures.previewWorkMs = median(busy);

  // A long title: 300 characters at 48 pt, a character typed and taken back 40 times.
  const kLong = ('Solvina Text Maker ソルヴィナ 文字列 ').repeat(12).slice(0, 299);
  await page.fill('#text', kLong);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.focus('#text');
  await page.keyboard.press('End');
  const longLatencies = [];
  const longBusy = [];
  for (let i = 0; i < 40; ++i) {
    const before = await previewCount(page);
    await page.keyboard.press(i % 2 === 0 ? 'x' : 'Backspace');
    const t = await nextPreview(page, before);
    longLatencies.push(t.drawnAt - t.inputAt);
    longBusy.push(t.workMs);
  }
  figures.typing300ToPreviewMs = median(longLatencies);
  figures.typing300ToPreviewP95Ms = percentile(longLatencies, 0.95);
  figures.preview300WorkMs = median(longBusy);

  const startups = [];
  for (let i = 0; i < 3; ++i) {
    const context = await browser.newContext();
    const { page: fresh } = await openPage(context, serverUrl);
    startups.push(await fresh.evaluate(() => window.solvinaStartup.readyMs));
    await context.close();
  }
  figures.webStartupMs = median(startups);

  // From a warm cache: the same context again, its service worker and cache in place.
  const warm = await browser.newContext();
  const { page: kept } = await openPage(warm, serverUrl);
  await kept.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 20000 }).catch(() => {});
  const warmStarts = [];
  for (let i = 0; i < 5; ++i) {
    await kept.reload();
    await kept.waitForFunction(() => window.solvinaStartup !== undefined, null, { timeout: 60000 });
    warmStarts.push(await kept.evaluate(() => window.solvinaStartup.readyMs));
  }
  figures.webWarmStartupMs = median(warmStarts);
  await warm.close();

  const size = (f) => fs.statSync(path.join(site, f)).size;
  figures.moduleBytes = size('solvina.wasm');
  figures.simdModuleBytes = size('solvina-simd.wasm');
  figures.kernels = await page.evaluate(() => window.solvinaStartup.kernels);
  figures.scriptBytes = size('solvina.js') + size('page.js') + size('index.html');
  figures.fontBytes = fs.readdirSync(path.join(site, 'fonts')).reduce((n, f) => n + size(path.join('fonts', f)), 0);
  // The desktop's counterpart: the command-line tool without its debug information, plus the
  // shared zlib, FreeType and HarfBuzz that the module carries inside (the tool may open the
  // font libraries only when it draws, so they are looked up in the loader's cache too).
  const stripped = path.join(work, 'solvina-stripped');
  execFileSync('strip', ['-o', stripped, args.solvina]);
  figures.desktopBinaryBytes = fs.statSync(stripped).size;
  const listed = execFileSync('ldd', [args.solvina], { encoding: 'utf8' }) +
    execFileSync('/sbin/ldconfig', ['-p'], { encoding: 'utf8' });
  const libraries = new Map();
  for (const line of listed.split('\n')) {
    const m = line.match(/(libz|libfreetype|libharfbuzz)\.so\.\d+ .*=> (\S+)/);
    if (m && !libraries.has(m[1])) libraries.set(m[1], m[2]);
  }
  figures.desktopLibraryBytes = [...libraries.values()].reduce((n, f) => n + fs.statSync(fs.realpathSync(f)).size, 0);

  // The desktop build in the same run: the same work natively, and the command line's start.
  if (args.bench && fs.existsSync(args.bench)) {
    const out = execFileSync(args.bench, ['--benchmark_filter=^BM_PreviewUpdate$', '--benchmark_format=json',
                                          '--benchmark_min_time=0.5'], { encoding: 'utf8' });
    const run = JSON.parse(out).benchmarks[0];
    figures.desktopPreviewWorkMs = run.real_time / 1000;
  }
  const empty = path.join(work, 'startup.png');
  const starts = [];
  for (let i = 0; i < 5; ++i) {
    const t0 = process.hrtime.bigint();
    cliRender({ text: '', colour: '#000000', size: '48' }, empty);
    starts.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  figures.desktopStartupMs = median(starts);
  return figures;
}

function report(f) {
  const ratio = (a, b) => (b ? (a / b).toFixed(2) : 'n/a');
  const lines = [
    `typing to updated preview (20 characters, 48 pt): ${f.typingToPreviewMs.toFixed(2)} ms`,
    `  of which the composition and the picture: ${f.previewWorkMs.toFixed(2)} ms` +
      (f.desktopPreviewWorkMs ? `; desktop ${f.desktopPreviewWorkMs.toFixed(2)} ms; web/desktop ${ratio(f.previewWorkMs, f.desktopPreviewWorkMs)}` : ''),
    `typing to updated preview (300 characters, 48 pt): median ${f.typing300ToPreviewMs.toFixed(2)} ms, ` +
      `95th percentile ${f.typing300ToPreviewP95Ms.toFixed(2)} ms; the composition and the picture ${f.preview300WorkMs.toFixed(2)} ms`,
    `start-up from a warm cache: ${f.webWarmStartupMs.toFixed(0)} ms`,
    `start-up: page ready ${f.webStartupMs.toFixed(0)} ms; solvina render of the empty text ${f.desktopStartupMs.toFixed(0)} ms; web/desktop ${ratio(f.webStartupMs, f.desktopStartupMs)}`,
    `module ${(f.moduleBytes / 1e6).toFixed(2)} MB (SIMD ${(f.simdModuleBytes / 1e6).toFixed(2)} MB, ${f.kernels} kernels in use), scripts ${(f.scriptBytes / 1e3).toFixed(0)} kB, fonts ${(f.fontBytes / 1e6).toFixed(2)} MB; ` +
      `desktop: solvina ${(f.desktopBinaryBytes / 1e6).toFixed(2)} MB stripped + zlib, FreeType, HarfBuzz ` +
      `${(f.desktopLibraryBytes / 1e6).toFixed(2)} MB; module/desktop ${ratio(f.moduleBytes, f.desktopBinaryBytes + f.desktopLibraryBytes)}`,
  ];
  if (f.fontBytesFetched) {
    lines.push('font bytes fetched: ' + Object.entries(f.fontBytesFetched).map(([k, v]) => `${k} ${v}`).join(', '));
  }
  console.log(lines.join('\n'));
  fs.writeFileSync(path.join(work, 'figures.json'), JSON.stringify(f, null, 2) + '\n');
}

// ---- main -----------------------------------------------------------------------------------------

const server = await serve(site);
const serverUrl = `http://127.0.0.1:${server.address().port}/index.html`;
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 720, height: 360 } });
  const requests = [];
  context.on('request', (r) => requests.push(r.url()));
  const { page, consoleErrors } = await openPage(context, serverUrl);

  await compareWithCommandLine(page);
  await bothModules(browser, serverUrl, page);
  await errorsAndRecovery(page);
  await controlCharacters(page, new URL(serverUrl).origin);
  await widePicture(page);
  await typingDuringALongComposition(page);
  await backdrops(page);
  await paintedInPlace(page);
  await canvasMadeReady(page);
  await copyAndDrag(page, new URL(serverUrl).origin);
  await keyboardAndLabels(page);
  const hello = Buffer.from(await page.evaluate(() => window.solvinaRender('Hello World', '#000000', '48', false)
    .then((b) => Array.from(b))));
  await fromFile(context, hello);
  await startWithoutAFace(browser, serverUrl);
  await startWithAModuleThatDoesNotLink(browser, serverUrl);
  await pixelRatios(browser, serverUrl);
  await firstSight(browser, serverUrl);
  await everyScreen(browser, serverUrl);
  await linkAndMemory(browser, serverUrl);
  await installableAndOffline(browser);

  // The README's pictures of the page at a desktop's and a phone's width (docs/web.png and
  // docs/web-phone.png are copies of them).
  await page.setViewportSize({ width: 960, height: 440 });
  await setInputs(page, { text: 'Solvina ソルヴィナ 文字列', colour: '#3050a0', size: '48' });
  await page.screenshot({ path: path.join(work, 'web.png') });
  const phone = await browser.newContext({ viewport: { width: 375, height: 667 }, isMobile: true, hasTouch: true });
  const { page: onPhone } = await openPage(phone, serverUrl);
  await setInputs(onPhone, { text: 'ソルヴィナ 文字列', colour: '#c03060', size: '40' });
  await onPhone.screenshot({ path: path.join(work, 'web-phone.png') });
  await phone.close();

  const origin = new URL(serverUrl).origin;
  const foreign = requests.filter((u) => !u.startsWith(origin) && !u.startsWith('file:') &&
                                         !u.startsWith('blob:') && !u.startsWith('data:'));
  check(foreign.length === 0, 'no request leaves the page\'s own server', foreign.join('\n'));
  check(consoleErrors.length === 0, 'the page logs no error', consoleErrors.join('\n'));

  const onDemand = {};
  await facesOnDemand(browser, serverUrl, onDemand);
  report(Object.assign(await measure(page, serverUrl, browser), onDemand));
} finally {
  await browser.close();
  server.close();
}

console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
