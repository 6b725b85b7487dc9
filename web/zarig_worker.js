// Runs the engine off the page's thread: whatever an image holds, the page
// stays responsive, and a run that does not end can be stopped from there.
'use strict';
importScripts('zarig_web.js');

const ready = ZarigEngine();

function cString(m, text) {
  const bytes = new TextEncoder().encode(text + '\0');
  const p = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  return p;
}

function open(m, msg) {
  const bytes = new Uint8Array(msg.bytes);
  const data = m._malloc(Math.max(bytes.length, 1));
  if (!data) return { error: 'not enough memory for an image of this size' };
  m.HEAPU8.set(bytes, data);
  const name = cString(m, msg.name);
  const t0 = performance.now();
  const text = m.UTF8ToString(m._zarig_open(data, bytes.length, msg.edition, name));
  const ms = performance.now() - t0;
  m._free(data);
  m._free(name);
  return { text, ms };
}

function module(m, msg) {
  const sizeAt = m._malloc(4);
  const p = m._zarig_module(msg.index, msg.raw ? 1 : 0, sizeAt);
  // Memory may have grown during the call: take the views afresh.
  const size = new DataView(m.HEAPU8.buffer).getUint32(sizeAt, true);
  m._free(sizeAt);
  if (!p) return { error: m.UTF8ToString(m._zarig_error()) };
  const bytes = m.HEAPU8.slice(p, p + size);
  return { bytes: bytes.buffer };
}

self.onmessage = async (ev) => {
  const msg = ev.data;
  let reply;
  try {
    const m = await ready;
    reply = msg.op === 'open' ? open(m, msg) : module(m, msg);
  } catch (e) {
    // A trap leaves the engine's state unknown: the page starts a new worker.
    reply = { error: 'the engine stopped: ' + String(e && e.message ? e.message : e), broken: true };
  }
  reply.id = msg.id;
  if (reply.bytes) self.postMessage(reply, [reply.bytes]);
  else self.postMessage(reply);
};
