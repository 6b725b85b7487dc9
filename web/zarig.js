// The page: opens an image through the engine (in a worker), and shows its
// verdict, checks, modules and layout. Every text read from an image goes in
// with textContent, never as markup.
'use strict';

(() => {
  const EDITIONS = { zarig: 0, legacy: 1 };
  // Past this the page refuses before copying: the engine's memory is 2 GiB
  // and holds the image twice while it opens it.
  const MAX_IMAGE = 512 * 1024 * 1024;
  // An image the engine has not finished with by then is given up on.
  const ENGINE_TIMEOUT_MS = 60000;

  const $ = (id) => document.getElementById(id);
  const state = { worker: null, nextId: 1, pending: new Map(), image: null, doc: null, rows: [], sort: null };
  // For tests and scripts: `finished` counts the opens that ended, well or not.
  window.zarigPage = { ready: false, busy: false, timings: null, error: null, finished: 0, gets: 0, lastGet: null };

  // --- the worker --------------------------------------------------------

  function startWorker() {
    state.worker = new Worker('zarig_worker.js');
    state.worker.onmessage = (ev) => {
      const p = state.pending.get(ev.data.id);
      if (!p) return;
      state.pending.delete(ev.data.id);
      clearTimeout(p.timer);
      if (ev.data.broken) restartWorker();
      p.resolve(ev.data);
    };
    state.worker.onerror = (ev) => {
      ev.preventDefault();
      failAll('the engine could not start: ' + (ev.message || 'unknown error'));
    };
  }

  function failAll(why) {
    for (const [, p] of state.pending) {
      clearTimeout(p.timer);
      p.resolve({ error: why });
    }
    state.pending.clear();
    restartWorker();
  }

  function restartWorker() {
    if (state.worker) state.worker.terminate();
    startWorker();
  }

  function call(msg, transfer) {
    return new Promise((resolve) => {
      const id = state.nextId++;
      const timer = setTimeout(() => {
        state.pending.delete(id);
        restartWorker();
        resolve({ error: 'the engine did not finish within ' + ENGINE_TIMEOUT_MS / 1000 + ' s and was stopped' });
      }, ENGINE_TIMEOUT_MS);
      state.pending.set(id, { resolve, timer });
      state.worker.postMessage(Object.assign({ id }, msg), transfer || []);
    });
  }

  // --- the address -------------------------------------------------------

  function editionName() {
    const e = new URLSearchParams(location.search).get('edition');
    return Object.prototype.hasOwnProperty.call(EDITIONS, e) ? e : 'zarig';
  }

  function setEdition(name) {
    const url = new URL(location.href);
    if (name === 'zarig') url.searchParams.delete('edition');
    else url.searchParams.set('edition', name);
    history.replaceState(null, '', url);
  }

  // --- opening -----------------------------------------------------------

  function say(text, isError) {
    const s = $('status');
    s.textContent = text;
    s.className = isError ? 'error' : '';
    if (isError) {
      window.zarigPage.error = text;
      window.zarigPage.finished++;
    }
  }

  function sizeText(n) {
    if (n >= 1048576) return (n / 1048576).toFixed(2) + ' MiB';
    if (n >= 1024) return (n / 1024).toFixed(2) + ' KiB';
    return n + ' bytes';
  }

  async function openBytes(buffer, name) {
    state.image = { buffer: buffer.slice(0), name };
    return render();
  }

  // Opens the image held (again, as after a change of edition).
  async function render() {
    if (!state.image) return;
    const t0 = performance.now();
    window.zarigPage.busy = true;
    window.zarigPage.error = null;
    say('Reading ' + state.image.name + ' (' + sizeText(state.image.buffer.byteLength) + ')…');
    const bytes = state.image.buffer.slice(0);
    const edition = editionName();
    const r = await call({ op: 'open', bytes, name: state.image.name, edition: EDITIONS[edition] }, [bytes]);
    if (r.error) {
      $('result').hidden = true;
      say(state.image.name + ': ' + r.error, true);
      window.zarigPage.busy = false;
      return;
    }
    let doc;
    try {
      doc = JSON.parse(r.text);
    } catch (e) {
      say(state.image.name + ': the engine gave no readable answer (' + e.message + ')', true);
      window.zarigPage.busy = false;
      return;
    }
    state.doc = doc;
    showAll(doc);
    const total = performance.now() - t0;
    window.zarigPage.timings = { engine_ms: r.ms, total_ms: total, size: state.image.buffer.byteLength };
    say('Opened ' + state.image.name + ' (' + sizeText(state.image.buffer.byteLength) + ') by the rules of ' +
        (edition === 'legacy' ? 'zarig-legacy' : 'zarig') + ' in ' + Math.round(total) + ' ms.');
    window.zarigPage.busy = false;
    window.zarigPage.finished++;
  }

  async function openFile(file) {
    if (file.size > MAX_IMAGE) {
      say(file.name + ': ' + sizeText(file.size) + ' is more than this page opens (' + sizeText(MAX_IMAGE) + ')', true);
      return;
    }
    return openBytes(await file.arrayBuffer(), file.name);
  }

  async function openAddress(param) {
    let url;
    try {
      url = new URL(param, location.href);
    } catch (e) {
      say('image=' + param + ': not an address', true);
      return;
    }
    if (url.origin !== location.origin) {
      say('image=' + param + ': only images from this page\'s own site are opened (' + location.origin + ')', true);
      return;
    }
    say('Loading ' + url.pathname + '…');
    let buffer;
    try {
      const res = await fetch(url, { credentials: 'same-origin', redirect: 'error' });
      if (!res.ok) throw new Error('the server answered ' + res.status);
      const length = Number(res.headers.get('content-length') || 0);
      if (length > MAX_IMAGE) throw new Error(sizeText(length) + ' is more than this page opens');
      buffer = await res.arrayBuffer();
      if (buffer.byteLength > MAX_IMAGE) throw new Error(sizeText(buffer.byteLength) + ' is more than this page opens');
    } catch (e) {
      say('image=' + param + ': cannot be loaded: ' + e.message, true);
      return;
    }
    const name = decodeURIComponent(url.pathname.split('/').pop() || 'image');
    return openBytes(buffer, name);
  }

  // --- showing -----------------------------------------------------------

  const hex = (n) => (typeof n === 'number' ? n.toString(16).toUpperCase() + 'h' : '');
  const hex4 = (n) => (typeof n === 'number' ? n.toString(16).toUpperCase().padStart(4, '0') : '');

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }

  function showAll(doc) {
    const v = doc.verify;
    showVerdict(v);
    const rows = moduleRows(doc);
    state.rows = rows;
    showModules(rows, doc);
    showChecks(v);
    showLayout(doc, rows);
    $('result').hidden = false;
  }

  function countsText(s) {
    const hold = s.ok + s.warn;
    return hold + ' hold, ' + s.warn + ' warning' + (s.warn === 1 ? '' : 's') + ', ' + s.fail + ' failed, ' +
           s.not_checked + ' not checked';
  }

  function showVerdict(v) {
    const box = $('verdict');
    box.replaceChildren();
    let cls, words;
    if (v.result === 'error') {
      cls = 'error';
      words = 'Cannot be checked: ' + v.error;
    } else if (v.result === 'fail') {
      cls = 'fail';
      words = 'FAIL: do not flash this image';
    } else if (v.summary.warn > 0) {
      cls = 'warn';
      words = 'PASS with warnings';
    } else {
      cls = 'pass';
      words = 'PASS: every check holds';
    }
    box.className = 'verdict ' + cls;
    box.dataset.result = v.result;
    box.append(el('span', words));
    if (v.result !== 'error') box.append(el('span', '(' + countsText(v.summary) + ')', 'counts'));
    // The name as the page has it: the documents read names as Latin-1.
    $('image-facts').textContent = state.image.name + ': ' + v.size + ' bytes (' + sizeText(v.size) + '), checked by ' +
                                   v.program + ' ' + v.version;
  }

  const TAGS = { ok: 'ok', warn: 'WARN', fail: 'FAIL', not_checked: 'SKIP', info: '--' };

  function valuePairs(c) {
    const stored = [], computed = [];
    for (const k of Object.keys(c)) {
      const m = /^(.*?)_?stored$/.exec(k);
      if (!m) continue;
      const base = m[1];
      const ck = base ? base + '_computed' : 'computed';
      const label = base ? base.replace(/_/g, ' ') + ' ' : '';
      stored.push(label + hex(c[k]));
      if (ck in c) computed.push(label + hex(c[ck]));
    }
    return [stored.join(', '), computed.join(', ')];
  }

  function showChecks(v) {
    const body = $('checks').tBodies[0];
    body.replaceChildren();
    v.checks.forEach((c, i) => {
      const tr = el('tr', null, 's-' + c.status);
      tr.dataset.index = i;
      tr.dataset.status = c.status;
      tr.dataset.id = c.id;
      const [stored, computed] = valuePairs(c);
      tr.append(el('td', TAGS[c.status] || c.status, 's-' + c.status), el('td', c.id), el('td', stored, 'num'),
                el('td', computed, 'num'), el('td', c.text, 'text'));
      body.append(tr);
    });
  }

  // The modules: the list document's rows when the engine gives it, else the
  // records the checks name (without downloads).
  const COLUMNS = [
    { key: 'index', title: 'No.' },
    { key: 'kind', title: 'kind' },
    { key: 'slot', title: 'slot' },
    { key: 'display_name', title: 'display name' },
    { key: 'stored_name', title: 'stored name' },
    { key: 'listed_name', title: 'listed name' },
    { key: 'name', title: 'stored name' },
    { key: 'offset', title: 'offset', fmt: hex },
    { key: 'position', title: 'offset', fmt: hex },
    { key: 'address', title: 'address', fmt: hex },
    { key: 'size', title: 'size', fmt: hex },
    { key: 'record', title: 'record' },
    { key: 'type_id', title: 'type ID', fmt: hex4 },
    { key: 'id_offset', title: 'ID offset', fmt: hex4 },
    { key: 'type', title: 'type' },
    { key: 'method', title: 'method' },
    { key: 'header_size', title: 'header', fmt: hex },
    { key: 'data_offset', title: 'data at', fmt: hex },
    { key: 'packed_size', title: 'packed', fmt: hex },
    { key: 'original_size', title: 'original', fmt: hex },
    { key: 'record_length', title: 'length', fmt: hex },
    { key: 'crc_stored', title: 'CRC', fmt: hex4 },
    { key: 'crc_computed', title: 'CRC computed', fmt: hex4 },
    { key: 'hole_id', title: 'hole ID', fmt: hex4 },
    { key: 'hole_start', title: 'hole at', fmt: hex },
    { key: 'hole_capacity', title: 'hole room', fmt: hex },
  ];
  const RECORD_CHECKS = ['system_bios', 'record', 'arena_record'];

  function moduleRows(doc) {
    if (doc.list && Array.isArray(doc.list.modules)) {
      return doc.list.modules.map((m, i) => ({ fields: m, index: i, fromList: true }));
    }
    const rows = [];
    for (const c of doc.verify.checks) {
      if (!RECORD_CHECKS.includes(c.id)) continue;
      const f = Object.assign({ kind: c.id }, c);
      delete f.id; delete f.status; delete f.problems; delete f.text;
      rows.push({ fields: f, index: rows.length, fromList: false });
    }
    return rows;
  }

  function columnsFor(rows) {
    const present = new Set();
    for (const r of rows) for (const k of Object.keys(r.fields)) present.add(k);
    const cols = COLUMNS.filter((c) => present.has(c.key));
    const known = new Set(COLUMNS.map((c) => c.key));
    // Fields this page does not know yet still show, as they come.
    for (const k of present) {
      const v = rows.find((r) => k in r.fields).fields[k];
      if (!known.has(k) && (typeof v !== 'object' || v === null)) cols.push({ key: k, title: k.replace(/_/g, ' ') });
    }
    return cols;
  }

  function cellText(col, v) {
    if (v === undefined || v === null) return '';
    return col.fmt && typeof v === 'number' ? col.fmt(v) : String(v);
  }

  function showModules(rows, doc) {
    const table = $('modules');
    const cols = columnsFor(rows);
    state.cols = cols;
    const head = el('tr');
    // The downloads first, where the table's width never hides them.
    head.append(el('th', 'get'));
    cols.forEach((c) => {
      const th = el('th', c.title);
      th.dataset.key = c.key;
      th.addEventListener('click', () => sortBy(c.key));
      head.append(th);
    });
    table.tHead.replaceChildren(head);
    $('modules-note').textContent = modulesNote(doc, rows);
    state.sort = null;
    fillModules();
  }

  const CHAIN_ENDS = {
    erased: 'on erased flash',
    not_a_record: 'on data that is no record: the chain is damaged, and adding refuses such an image',
    end_limit: 'at its end limit',
  };

  function modulesNote(doc, rows) {
    const l = doc.list;
    if (!l) return 'This build gives no module list: the rows are the records the checks read, and cannot be downloaded.';
    if (l.error) return 'The modules cannot be listed: ' + l.error + '.';
    const g = l.geometry || {};
    let t = rows.length + ' modules. The chain holds ' + g.chain_records + ' records from ' + hex(g.chain_start) +
            ' and ends at ' + hex(g.chain_end) + ' ' + (CHAIN_ENDS[g.chain_end_reason] || g.chain_end_reason) + '; ';
    t += 'free space ' + hex(g.free_space) + ' (' + sizeText(g.free_space) + ').';
    return t;
  }

  function fillModules() {
    const body = $('modules').tBodies[0];
    body.replaceChildren();
    const order = state.rows.slice();
    if (state.sort) {
      const { key, dir } = state.sort;
      order.sort((a, b) => {
        const x = a.fields[key], y = b.fields[key];
        if (x === y) return a.index - b.index;
        if (x === undefined || x === null) return 1;
        if (y === undefined || y === null) return -1;
        const r = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
        return dir * r || a.index - b.index;
      });
    }
    for (const th of $('modules').tHead.rows[0].cells) {
      th.classList.toggle('asc', !!state.sort && th.dataset.key === state.sort.key && state.sort.dir > 0);
      th.classList.toggle('desc', !!state.sort && th.dataset.key === state.sort.key && state.sort.dir < 0);
    }
    for (const r of order) {
      const tr = el('tr');
      tr.dataset.index = r.index;
      const get = el('td');
      if (r.fromList) get.append(button('content', r, false), button('record', r, true));
      tr.append(get);
      for (const c of state.cols) {
        const v = r.fields[c.key];
        const td = el('td', cellText(c, v), typeof v === 'number' ? 'num' : null);
        td.dataset.key = c.key;
        td.dataset.value = v === undefined || v === null ? '' : String(v);
        tr.append(td);
      }
      r.tr = tr;
      body.append(tr);
    }
  }

  function sortBy(key) {
    state.sort = state.sort && state.sort.key === key ? { key, dir: -state.sort.dir } : { key, dir: 1 };
    fillModules();
  }

  function safeFileName(s) {
    const t = String(s || '').replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._]+/, '').slice(0, 64);
    return t || 'module';
  }

  function button(label, row, raw) {
    const b = el('button', label);
    b.type = 'button';
    b.title = raw ? 'the record as it lies in the image' : 'the content, unpacked';
    b.dataset.get = raw ? 'record' : 'content';
    b.addEventListener('click', async () => {
      const r = await call({ op: 'module', index: row.index, raw });
      window.zarigPage.lastGet = { index: row.index, raw, error: r.error || null };
      window.zarigPage.gets++;
      if (r.error) {
        say('module ' + row.index + ': ' + r.error, true);
        return;
      }
      const f = row.fields;
      const base = safeFileName(f.stored_name || f.display_name || f.name || f.kind);
      const name = row.index + '-' + base + (raw ? '.record' : '.bin');
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([r.bytes], { type: 'application/octet-stream' }));
      a.download = name;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
      say('module ' + row.index + ': ' + r.bytes.byteLength + ' bytes saved as ' + name + '.');
    });
    return b;
  }

  function selectRow(index, scroll) {
    for (const r of state.rows) if (r.tr) r.tr.classList.toggle('sel', r.index === index);
    const row = state.rows.find((r) => r.index === index);
    if (row && row.tr && scroll) row.tr.scrollIntoView({ block: 'nearest' });
  }

  // --- the layout --------------------------------------------------------

  function rowName(f) {
    const parts = [];
    if (f.slot) parts.push('[' + f.slot + ']');
    if (f.display_name) parts.push(f.display_name);
    const stored = f.stored_name !== undefined ? f.stored_name : f.name;
    if (stored && stored !== f.display_name) parts.push('"' + stored + '"');
    if (!parts.length) parts.push(f.kind);
    return parts.join(' ');
  }

  // Parts of the bar: where each module lies (from the rows), and the places
  // the checks name (free space, boot block, sum bytes and the like).
  function layoutParts(doc, rows) {
    const parts = [];
    const size = doc.verify.size;
    const add = (start, length, kind, name, row, lane) => {
      if (typeof start !== 'number' || typeof length !== 'number' || start >= size || length <= 0) return;
      parts.push({ start, length: Math.min(length, size - start), kind, name, row, lane: lane || 'main' });
    };
    const kindClass = (k) => {
      const known = ['system_bios', 'record', 'top_module', 'ncpu_block', 'hole', 'arena_record', 'boot_vga'];
      if (known.includes(k)) return k;
      if (/chipset/.test(k)) return 'chipset';
      if (/hole/.test(k)) return 'hole';
      if (/top/.test(k)) return 'top_module';
      if (/ncpu|cpu_code/.test(k)) return 'ncpu_block';
      if (/arena/.test(k)) return 'arena_record';
      if (/system/.test(k)) return 'system_bios';
      if (/record|chain/.test(k)) return 'record';
      return 'other';
    };
    for (const r of rows) {
      const f = r.fields;
      const length = f.size || f.record_length || f.capacity;
      const at = f.offset !== undefined ? f.offset : f.position;
      add(at, length, kindClass(String(f.kind)), rowName(f), r.index);
    }
    for (const c of doc.verify.checks) {
      if (c.id === 'chain' && typeof c.free_space === 'number')
        add(c.end, c.free_space, 'free', 'free space ' + hex(c.free_space) + ' (' + sizeText(c.free_space) + ')');
      if (c.id === 'boot_block' && typeof c.module_area_end === 'number') {
        add(c.module_area_end, size - c.module_area_end, 'boot_block', 'boot block (from ' + hex(c.module_area_end) + ')',
            undefined, 'band');
        if (typeof c.sum_block === 'number') add(c.sum_block, 0x1000, 'sum_block', 'sum block at ' + hex(c.sum_block),
                                                 undefined, 'band');
      }
      if (c.id === 'sum_bytes' && typeof c.position === 'number')
        add(c.position, 2, 'sum_block', 'sum bytes at ' + hex(c.position), undefined, 'band');
      if (!doc.list) {
        // Without the list, the places outside the chain come from their checks.
        if (c.id === 'ncpu_block') add(c.start, c.size, 'ncpu_block', c.text);
        if (c.id === 'top_hole') add(c.start, c.size, 'top_module', c.text);
        if (c.id === 'hole') add(c.start, c.capacity || c.size, 'hole', c.text);
      }
      if (c.id === 'arena' && typeof c.end === 'number')
        add(c.start, c.end - c.start, 'arena', 'boot-block arena ' + hex(c.start) + '-' + hex(c.end), undefined, 'band');
    }
    return parts;
  }

  function showLayout(doc, rows) {
    const bar = $('layout');
    bar.replaceChildren();
    const size = doc.verify.size || 1;
    const parts = layoutParts(doc, rows);
    const label = $('layout-name');
    label.textContent = '\u00a0';
    for (const p of parts) {
      const d = el('div', null, 'part k-' + p.kind + (p.lane === 'band' ? ' band' : ''));
      d.style.left = (100 * p.start / size) + '%';
      d.style.width = (100 * p.length / size) + '%';
      const name = p.name + ' at ' + hex(p.start) + ', ' + hex(p.length) + ' bytes';
      d.title = name;
      d.dataset.kind = p.kind;
      if (p.row !== undefined) d.dataset.row = p.row;
      d.addEventListener('mouseenter', () => {
        label.textContent = name;
        if (p.row !== undefined) selectRow(p.row, false);
      });
      d.addEventListener('click', () => {
        if (p.row !== undefined) selectRow(p.row, true);
      });
      bar.append(d);
    }
    const scale = $('layout-scale');
    scale.replaceChildren();
    for (let i = 0; i <= 4; i++) scale.append(el('span', hex(Math.round(size * i / 4))));
    const legend = $('layout-legend');
    legend.replaceChildren();
    const seen = new Set(parts.map((p) => p.kind));
    for (const [kind, label] of LEGEND) {
      if (!seen.has(kind)) continue;
      const item = el('span', null, 'legend-item');
      item.append(el('span', null, 'swatch k-' + kind), el('span', label));
      legend.append(item);
    }
  }

  const LEGEND = [['system_bios', 'System BIOS'], ['record', 'chain record'], ['free', 'free space'],
                  ['ncpu_block', 'CPU code block'], ['top_module', 'top module'], ['hole', 'hole slot'],
                  ['arena', 'boot-block arena'], ['arena_record', 'arena record'], ['boot_vga', 'boot-block VGA ROM'],
                  ['chipset', 'chipset area'], ['boot_block', 'boot block (top band)'],
                  ['sum_block', 'sum block and sum bytes (top band)'], ['other', 'other']];

  // --- wiring ------------------------------------------------------------

  function init() {
    startWorker();
    const select = $('edition');
    select.value = editionName();
    select.addEventListener('change', () => {
      setEdition(select.value);
      render();
    });
    $('file').addEventListener('change', (ev) => {
      const f = ev.target.files[0];
      if (f) openFile(f);
    });
    const drop = $('drop');
    document.addEventListener('dragover', (ev) => {
      ev.preventDefault();
      drop.classList.add('over');
    });
    document.addEventListener('dragleave', () => drop.classList.remove('over'));
    document.addEventListener('drop', (ev) => {
      ev.preventDefault();
      drop.classList.remove('over');
      const f = ev.dataTransfer && ev.dataTransfer.files[0];
      if (f) openFile(f);
    });
    window.zarigPage.ready = true;
    const image = new URLSearchParams(location.search).get('image');
    if (image) openAddress(image);
  }

  init();
})();
