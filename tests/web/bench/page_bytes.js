'use strict';
// Measurement, run by hand (not part of the tests): the bytes the page costs over the wire, on a
// first load (empty cache; the browser asks for compressed files) and on a reload (the hashed
// files come from the cache). Counts every request the page makes to the program except the
// JSON API, from Chromium's own network events.
//   node tests/web/bench/page_bytes.js
// Needs the built program (build-ci/tolvane, or TVN_PROGRAM) to serve the page.
const h = require('../lib/harness');

(async () => {
  const dir = h.tempDir();
  h.writeConfig(dir.path, { web_port: await h.freePort() });
  const prog = await h.startProgram(dir.path);
  const browser = await h.launch();
  try {
    // No routes in this context: a routed request bypasses the browser's cache. The program's
    // own API answers (the page shows its setup or log-in card); the font service is not reached.
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    let files = new Map();
    cdp.on('Network.responseReceived', e => {
      const u = new URL(e.response.url);
      if (u.origin === new URL(prog.url).origin && !u.pathname.startsWith('/api/')) {
        files.set(e.requestId, { path: u.pathname, status: e.response.status, bytes: 0,
                                 enc: (e.response.headers['Content-Encoding'] || e.response.headers['content-encoding'] || '') });
      }
    });
    cdp.on('Network.loadingFinished', e => { const f = files.get(e.requestId); if (f) f.bytes = e.encodedDataLength; });
    const load = async (what, go) => {
      files = new Map();
      await go();
      await page.locator('#app h1').first().waitFor();
      await h.sleep(500);
      const list = [...files.values()];
      const total = list.reduce((n, f) => n + f.bytes, 0);
      console.log(`${what}: ${list.length} files, ${total} bytes over the wire (headers included)`);
      for (const f of list) console.log(`  ${f.path} ${f.status}${f.bytes ? '' : ' (from the cache)'} ${f.enc} ${f.bytes}`);
    };
    await load('first load', () => page.goto(prog.url));
    await load('reload', () => page.reload());
    // For comparison: a browser that asks for no compression.
    const plain = await browser.newContext({ extraHTTPHeaders: { 'Accept-Encoding': 'identity' } });
    const other = await plain.newPage();
    const cdp2 = await plain.newCDPSession(other);
    let sum = 0;
    await cdp2.send('Network.enable');
    cdp2.on('Network.loadingFinished', e => { sum += e.encodedDataLength; });
    await other.goto(prog.url);
    await other.locator('#app h1').first().waitFor();
    await h.sleep(500);
    console.log(`first load without compression: ${sum} bytes over the wire, the API's answers included`);
  } finally {
    await browser.close();
    await prog.stop();
    dir.remove();
  }
})().catch(e => { console.error(e); process.exit(1); });
