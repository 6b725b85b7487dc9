// The page in a real browser: headless Chromium (the system's) driven by
// playwright-core, the page and test images served from 127.0.0.1. What the
// page shows is compared with what the programs print for the same image.
//
// node page_test.mjs CASE  with  ZARIG_WEB_PAGE (the built page's folder),
// ZARIG_BIN, ZARIG_LEGACY_BIN, ZARIG_MAKE_IMAGE, ZARIG_WEB_WORK (a scratch
// folder) and, for the demo case, ZARIG_WEB_SCREENSHOT (where the picture goes).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.ZARIG_PLAYWRIGHT || 'playwright-core');

const env = (k) => {
  const v = process.env[k];
  if (!v) throw new Error(k + ' is not set');
  return v;
};
const PAGE = env('ZARIG_WEB_PAGE');
const WORK = env('ZARIG_WEB_WORK');
const PROGRAMS = { zarig: env('ZARIG_BIN'), legacy: env('ZARIG_LEGACY_BIN') };
const MAKE_IMAGE = env('ZARIG_MAKE_IMAGE');
const IMAGES = path.join(WORK, 'images');

let passed = 0, failed = 0, skipped = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log('FAILED: ' + what);
  }
}
function skip(what) {
  skipped++;
  console.log('skipped: ' + what);
}

// --- the programs --------------------------------------------------------

function run(edition, args) {
  const r = spawnSync(PROGRAMS[edition], args, { encoding: 'buffer', timeout: 60000, cwd: WORK });
  return { code: r.status, out: r.stdout ? r.stdout.toString('utf8') : '', err: r.stderr ? r.stderr.toString() : '' };
}

function verifyDoc(edition, image) {
  const r = run(edition, ['--verify', '--json', image]);
  return JSON.parse(r.out);
}

// The program's --list document.
function listDoc(edition, image) {
  const r = run(edition, ['--list', '--json', image]);
  const d = JSON.parse(r.out);
  if (d.format !== 'zarig-list') throw new Error(PROGRAMS[edition] + ' --list --json gave no list document');
  return d;
}

const HAVE_LHASA = spawnSync('lha', ['--version']).status !== null;

// A record's content as Debian's lhasa unpacks it: the record as a one-member
// archive, an ISA ROM's address (kept in the ID offset, outside its header
// sum) put to 0 as the tool reads it.
function lhasaContent(record) {
  const archive = Buffer.concat([record, Buffer.from([0])]);
  archive[15] = 0;
  archive[16] = 0;
  const file = path.join(WORK, 'record.lzh');
  fs.writeFileSync(file, archive);
  const r = spawnSync('lha', ['-pq', file], { encoding: 'buffer', maxBuffer: 1 << 30 });
  return r.status === 0 ? r.stdout : null;
}

// --- the server ----------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    let file;
    if (url.pathname.startsWith('/images/')) file = path.join(IMAGES, path.basename(url.pathname));
    else file = path.join(PAGE, path.basename(url.pathname) || 'index.html');
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// --- the browser ---------------------------------------------------------

async function browser() {
  const exe = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => fs.existsSync(p));
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: exe, args, headless: true });
}

async function waitOpen(page, before, timeoutMs = 30000) {
  await page.waitForFunction((n) => window.zarigPage && window.zarigPage.finished > n, before, { timeout: timeoutMs });
}

async function openUrl(page, base, query) {
  await page.goto(base + '/index.html?' + query);
  await waitOpen(page, 0);
}

// What the page shows, read back from its tables.
function pageState(page) {
  return page.evaluate(() => {
    const rows = [...document.querySelectorAll('#modules tbody tr')].map((tr) => {
      const cells = {};
      for (const td of tr.querySelectorAll('td[data-key]')) cells[td.dataset.key] = { value: td.dataset.value, text: td.textContent };
      return { index: Number(tr.dataset.index), cells, buttons: tr.querySelectorAll('button').length };
    });
    const checks = [...document.querySelectorAll('#checks tbody tr')].map((tr) => ({
      id: tr.dataset.id, status: tr.dataset.status, text: tr.cells[4].textContent }));
    const verdict = document.getElementById('verdict');
    return { rows, checks, result: verdict.dataset.result, verdictText: verdict.textContent,
             status: document.getElementById('status').textContent, error: window.zarigPage.error,
             timings: window.zarigPage.timings, hidden: document.getElementById('result').hidden,
             parts: document.querySelectorAll('#layout .part').length };
  });
}

function sameVerify(state, doc, what) {
  check(state.result === doc.result, what + ': verdict ' + state.result + ', the program says ' + doc.result);
  check(state.checks.length === doc.checks.length,
        what + ': ' + state.checks.length + ' checks, the program has ' + doc.checks.length);
  doc.checks.forEach((c, i) => {
    const s = state.checks[i] || {};
    check(s.id === c.id && s.status === c.status && s.text === c.text,
          what + ': check ' + i + ' is ' + JSON.stringify(s) + ', the program says ' + c.id + ' ' + c.status + ' ' + c.text);
  });
}

function sameList(state, doc, what) {
  check(state.rows.length === doc.modules.length,
        what + ': ' + state.rows.length + ' rows, the program lists ' + doc.modules.length);
  doc.modules.forEach((m, i) => {
    const row = state.rows.find((r) => r.index === i);
    if (!row) return check(false, what + ': no row ' + i);
    for (const [k, v] of Object.entries(m)) {
      if (v !== null && typeof v === 'object') continue;
      const cell = row.cells[k];
      const want = v === null ? '' : String(v);
      check(cell && cell.value === want, what + ': row ' + i + ' ' + k + ' is ' + (cell && cell.value) + ', the program says ' + want);
    }
  });
}

// Chromium drops an eleventh download within about a second: the test keeps
// its downloads this far apart.
const DOWNLOAD_GAP_MS = 120;
let lastDownload = 0;

async function download(page, i, which) {
  const wait = lastDownload + DOWNLOAD_GAP_MS - Date.now();
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  const button = page.locator('#modules tbody tr[data-index="' + i + '"] button[data-get="' + which + '"]');
  const before = await page.evaluate(() => window.zarigPage.gets);
  const event = page.waitForEvent('download', { timeout: 10000 }).catch(() => null);
  await button.click();
  await page.waitForFunction((n) => window.zarigPage.gets > n, before, { timeout: 20000 });
  const last = await page.evaluate(() => window.zarigPage.lastGet);
  if (last.error) return { error: last.error };
  const dl = await event;
  lastDownload = Date.now();
  if (!dl) return { error: 'no download came' };
  return { bytes: fs.readFileSync(await dl.path()), name: dl.suggestedFilename() };
}

// The demo image's modules with an extract switch that finds one of them.
const EXTRACTS = [['/cpucode', 0x4001], ['/acpitbl', 0x4003], ['/logo', 0x4000], ['/epa', 0x4002], ['/fnt0', 0x4008],
                  ['/vga', 0x4080], ['/pci', 0x4086], ['/group2', 0x402B], ['/isa', 0x40A0]];
// Logos are extracted converted back into bitmaps: not what lhasa unpacks.
const CONVERTED = [0x4000, 0x4002];

// Every module's two downloads: the record is the image's bytes where the
// list puts it; the content is what lhasa unpacks from that record (or, for
// a place that holds no record, its bytes), and what the extract switch writes.
async function sameDownloads(page, image, edition, list, what, extracts) {
  const bytes = fs.readFileSync(image);
  const content = [];
  for (let i = 0; i < list.modules.length; i++) {
    const m = list.modules[i];
    const raw = await download(page, i, 'record');
    const want = bytes.subarray(m.offset, m.offset + m.size);
    check(raw.bytes && raw.bytes.equals(want), what + ': module ' + i + ' record differs from the image\'s bytes: ' + raw.error);
    const got = await download(page, i, 'content');
    content.push(got.bytes);
    if (!m.record) {
      check(got.bytes && got.bytes.equals(want), what + ': module ' + i + ' content differs from its place in the image: ' + got.error);
    } else if ((m.method === '-lh5-' || (m.method === '-lh0-' && m.packed_size === m.original_size)) &&
               m.crc_stored !== null && m.crc_stored === m.crc_computed && !CONVERTED.includes(m.type_id)) {
      // A relocatable module stored behind pad bytes is no archive member lhasa reads.
      if (!HAVE_LHASA) {
        skip(what + ': no lhasa to unpack module ' + i + ' with');
        continue;
      }
      const ref = lhasaContent(want);
      check(ref && got.bytes && got.bytes.equals(ref), what + ': module ' + i + ' content differs from what lhasa unpacks: ' + got.error);
    } else if (CONVERTED.includes(m.type_id)) {
      // Held against --extract-all and the extract switches below.
      check(got.bytes && got.bytes.length > 0, what + ': module ' + i + ' content: ' + got.error);
    } else {
      check(got.bytes ? got.bytes.length === m.original_size : /cannot be unpacked/.test(got.error),
            what + ': module ' + i + ' content: ' + (got.bytes ? got.bytes.length + ' bytes' : got.error));
    }
  }
  // Every module against --extract-all.
  const dir = path.join(WORK, 'extract-all-' + edition);
  fs.rmSync(dir, { recursive: true, force: true });
  const all = run(edition, ['--extract-all', dir, image]);
  const manifest = path.join(dir, 'manifest.json');
  check(fs.existsSync(manifest), what + ': --extract-all wrote no manifest (exit ' + all.code + ')');
  if (fs.existsSync(manifest)) {
    const doc = JSON.parse(fs.readFileSync(manifest, 'utf8'));
    check(doc.modules.length === list.modules.length, what + ': --extract-all has ' + doc.modules.length + ' modules');
    doc.modules.forEach((m, i) => {
      if (m.file)
        check(content[i] && content[i].equals(fs.readFileSync(path.join(dir, m.file))),
              what + ': module ' + i + ' content differs from --extract-all\'s ' + m.file);
      else check(!content[i], what + ': module ' + i + ' downloads though --extract-all says ' + m.error);
    });
  }
  for (const [sw, type] of extracts || []) {
    const i = list.modules.findIndex((m) => m.kind === 'chain_record' && m.type_id === type);
    if (i < 0) return check(false, what + ': no module of type ' + type.toString(16));
    const copy = path.join(WORK, 'extract-image.bin'), out = path.join(WORK, 'extract-out.bin');
    fs.copyFileSync(image, copy);
    fs.rmSync(out, { force: true });
    run(edition, [copy, sw, 'extract', out]);
    check(fs.existsSync(out) && content[i] && content[i].equals(fs.readFileSync(out)),
          what + ': module ' + i + ' content differs from what ' + sw + ' extract writes');
  }
}

// One image in one edition: list, verify and downloads agree with the program.
async function agree(page, base, image, edition, what, withDownloads, extracts) {
  await openUrl(page, base, 'image=images/' + path.basename(image) + (edition === 'legacy' ? '&edition=legacy' : ''));
  const state = await pageState(page);
  check(!state.error, what + ': the page says ' + state.error);
  sameVerify(state, verifyDoc(edition, image), what);
  const list = listDoc(edition, image);
  sameList(state, list, what);
  if (withDownloads) await sameDownloads(page, image, edition, list, what, extracts);
  check(state.parts > 0, what + ': the layout bar is empty');
  return state;
}

// --- the cases -----------------------------------------------------------

function makeImages() {
  fs.mkdirSync(IMAGES, { recursive: true });
  execFileSync(MAKE_IMAGE, ['demo', path.join(IMAGES, 'demo.bin')]);
  execFileSync(MAKE_IMAGE, ['hostile', path.join(IMAGES, 'hostile.bin')]);
  const layouts = path.join(WORK, 'layouts');
  fs.mkdirSync(layouts, { recursive: true });
  execFileSync(MAKE_IMAGE, ['layouts', layouts]);
  const names = [];
  for (const f of fs.readdirSync(layouts).sort()) {
    fs.copyFileSync(path.join(layouts, f), path.join(IMAGES, 'layout-' + f));
    names.push('layout-' + f);
  }
  return names;
}

const cases = {
  async demo(page, base) {
    const demo = path.join(IMAGES, 'demo.bin');
    for (const edition of ['zarig', 'legacy'])
      await agree(page, base, demo, edition, 'demo (' + edition + ')', true, edition === 'zarig' ? EXTRACTS : []);

    // The screenshot of the demo image, in the default edition.
    await openUrl(page, base, 'image=images/demo.bin');
    const shot = process.env.ZARIG_WEB_SCREENSHOT;
    if (shot) {
      await page.screenshot({ path: shot, fullPage: true });
      console.log('screenshot: ' + shot);
    }
    // The edition is kept in the address when it is changed.
    await page.selectOption('#edition', 'legacy');
    await waitOpen(page, 1);
    check(new URL(page.url()).searchParams.get('edition') === 'legacy', 'the edition is not in the address: ' + page.url());
    const legacy = await pageState(page);
    check(legacy.result === verifyDoc('legacy', demo).result, 'the verdict after a change of edition');

    // Sorting: a second click on the offset column orders it downward.
    const th = page.locator('#modules thead th[data-key="offset"]');
    if (await th.count()) {
      await th.click();
      await th.click();
      const offsets = await page.$$eval('#modules tbody td[data-key="offset"]', (tds) => tds.map((t) => Number(t.dataset.value)));
      check(offsets.length > 1 && offsets.every((v, i) => i === 0 || offsets[i - 1] >= v), 'offsets sorted downward: ' + offsets);
    }
    // Hovering a part of the bar selects its row.
    const part = page.locator('#layout .part[data-row]').nth(1);
    if (await part.count()) {
      const row = await part.getAttribute('data-row');
      await part.hover({ force: true });
      const sel = await page.$$eval('#modules tbody tr.sel', (trs) => trs.map((t) => t.dataset.index));
      check(sel.length === 1 && sel[0] === row, 'hovering the part of row ' + row + ' selects ' + sel);
      check((await page.textContent('#layout-name')).length > 3, 'the hovered part is named');
    } else {
      check(false, 'the bar has no part that names a row');
    }
  },

  async open_ways(page, base) {
    // The file picker and drag and drop open the image as the address does.
    const demo = path.join(IMAGES, 'demo.bin');
    const want = verifyDoc('zarig', demo);
    await page.goto(base + '/index.html');
    await page.setInputFiles('#file', demo);
    await waitOpen(page, 0);
    sameVerify(await pageState(page), want, 'file picker');
    const bytes = [...fs.readFileSync(demo)];
    const drop = await page.evaluateHandle((b) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(b)], 'dropped.bin'));
      return dt;
    }, bytes);
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: drop });
    await waitOpen(page, 1);
    const dropped = await pageState(page);
    sameVerify(dropped, want, 'drag and drop');
    check(dropped.status.includes('dropped.bin'), 'the dropped file is named: ' + dropped.status);

    // Another origin is refused, before anything is fetched.
    const other = base.replace('127.0.0.1', 'localhost') + '/images/demo.bin';
    await openUrl(page, base, 'image=' + encodeURIComponent(other));
    const refused = await pageState(page);
    check(refused.hidden && /only images from this page's own site/.test(refused.error || ''),
          'an image from another origin: ' + refused.error);
    await openUrl(page, base, 'image=images/nothing.bin');
    const missing = await pageState(page);
    check(missing.hidden && /cannot be loaded/.test(missing.error || ''), 'a missing image: ' + missing.error);
  },

  async layouts(page, base, names, shard) {
    // "K/N": the K-th of N shares of the layouts, for runs side by side.
    const [k, n] = (shard || '0/1').split('/').map(Number);
    names = names.filter((_, i) => i % n === k);
    check(names.length > 0, 'no layout in share ' + shard);
    for (const n of names)
      for (const edition of ['zarig', 'legacy'])
        await agree(page, base, path.join(IMAGES, n), edition, n + ' (' + edition + ')', edition === 'zarig');
  },

  async damaged(page, base) {
    // The demo image with record 2's header sum off by one.
    const demo = path.join(IMAGES, 'demo.bin');
    const rec = verifyDoc('zarig', demo).checks.find((c) => c.id === 'record' && c.index === 2);
    const bytes = fs.readFileSync(demo);
    bytes[rec.position + 1] = (bytes[rec.position + 1] + 1) & 0xff;
    const damaged = path.join(IMAGES, 'damaged.bin');
    fs.writeFileSync(damaged, bytes);
    const doc = verifyDoc('zarig', damaged);
    check(doc.result === 'fail', 'the damaged image fails --verify');
    const state = await agree(page, base, damaged, 'zarig', 'damaged', false);
    check(/FAIL/.test(state.verdictText), 'the verdict says FAIL: ' + state.verdictText);
    // A chain that ends on data that is no record: the page says where and why.
    const end = listDoc('zarig', demo).geometry.chain_end;
    const broken = fs.readFileSync(demo);
    broken.fill(0x55, end, end + 64);
    fs.writeFileSync(path.join(IMAGES, 'broken-chain.bin'), broken);
    const brokenState = await agree(page, base, path.join(IMAGES, 'broken-chain.bin'), 'zarig', 'broken chain', false);
    const note = await page.textContent('#modules-note');
    check(brokenState.result === 'fail' && note.includes('ends at ' + end.toString(16).toUpperCase() + 'h on data that is no record'),
          'the broken chain: ' + brokenState.result + ', ' + note);
    // Not an image of this family at all: said plainly.
    fs.writeFileSync(path.join(IMAGES, 'small.bin'), Buffer.alloc(4096, 0xff));
    await openUrl(page, base, 'image=images/small.bin');
    const small = await pageState(page);
    check(small.result === 'error' && /Cannot be checked: smaller than 128 KiB/.test(small.verdictText),
          'a 4 KiB file: ' + small.verdictText);
  },

  async hostile(page, base) {
    const hostile = path.join(IMAGES, 'hostile.bin');
    const t0 = Date.now();
    const state = await agree(page, base, hostile, 'zarig', 'hostile', false);
    const ms = Date.now() - t0;
    console.log('note: the hostile image opened and rendered in ' + ms + ' ms');
    check(ms < 20000, 'the hostile image took ' + ms + ' ms');
    const injected = await page.evaluate(() => ({
      flag: window.zarigHostile,
      scripts: document.querySelectorAll('main script, main img, main iframe').length,
    }));
    check(injected.flag === undefined && injected.scripts === 0, 'markup from the image became page content: ' + JSON.stringify(injected));
    // The names show as the text they are.
    const doc = verifyDoc('zarig', hostile);
    for (const c of doc.checks.filter((x) => x.name && /[<&\x01]/.test(x.name))) {
      const s = state.checks.find((x) => x.text === c.text);
      check(!!s, 'the check line of "' + c.name + '" shows as text');
    }
    const claim = doc.checks.find((c) => c.name === 'claims4G.bin');
    check(claim && claim.status === 'fail', 'the record claiming 4 GiB fails --verify');
    const list = listDoc('zarig', hostile);
    list.modules.forEach((m, i) => {
      const row = state.rows.find((r) => r.index === i);
      check(row && row.cells.stored_name.text === m.stored_name,
            'module ' + i + ' shows its name as the text ' + JSON.stringify(m.stored_name) + ': ' + JSON.stringify(row && row.cells.stored_name));
    });
    // Its content is refused at once, and said so.
    const i = list.modules.findIndex((m) => m.stored_name === 'claims4G.bin');
    const t1 = Date.now();
    const got = await download(page, i, 'content');
    check(!got.bytes && /too large/.test(got.error || ''), 'the 4 GiB claim\'s content: ' + (got.error || 'downloaded'));
    check(Date.now() - t1 < 5000, 'refusing the 4 GiB claim took ' + (Date.now() - t1) + ' ms');
    const raw = await download(page, i, 'record');
    check(raw.bytes && raw.bytes.length === list.modules[i].size, 'the 4 GiB claim\'s record downloads as it lies');
  },

  async big(page, base) {
    // A 16 MiB image: the time to open it, as a note.
    const big = path.join(IMAGES, 'big.bin');
    execFileSync(MAKE_IMAGE, ['repeated', String(16 << 20), '200', big]);
    const state = await agree(page, base, big, 'zarig', '16 MiB image', false);
    const t = state.timings || {};
    console.log('note: opening a 16 MiB image took ' + Math.round(t.total_ms) + ' ms in the page (the engine ' +
                Math.round(t.engine_ms) + ' ms; target at most 1000 ms)');
    const wasm = fs.statSync(path.join(PAGE, 'zarig_web.wasm')).size;
    console.log('note: zarig_web.wasm is ' + wasm + ' bytes (limit 1048576)');
    check(wasm <= 1048576, 'the .wasm is ' + wasm + ' bytes, more than 1 MiB');
  },
};

async function main() {
  const name = process.argv[2];
  if (!cases[name]) throw new Error('no case ' + name + '; cases: ' + Object.keys(cases).join(' '));
  fs.mkdirSync(WORK, { recursive: true });
  const names = makeImages();
  const server = await serve();
  const base = 'http://127.0.0.1:' + server.address().port;
  const b = await browser();
  const context = await b.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  try {
    await cases[name](page, base, names, process.argv[3]);
  } finally {
    await b.close();
    server.close();
  }
  // A refused address leaves a console line of the refusal; nothing else may.
  for (const p of problems) check(/the server responded with a status of 404/.test(p), p);
  console.log(passed + ' passed, ' + failed + ' failed' + (skipped ? ', ' + skipped + ' skipped' : ''));
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log('FAILED: ' + (e.stack || e));
  process.exit(1);
});
