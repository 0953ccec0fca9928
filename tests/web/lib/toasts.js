'use strict';
// Every toast a page shows, recorded as it appears (a toast may be replaced by the next at once).
const h = require('./harness');

// Before the page loads: the toast line's texts go into window.__toasts.
async function recordToasts(page) {
  await page.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const t = document.getElementById('toast');
      new MutationObserver(() => window.__toasts.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    });
  });
}
// Waits (at most 10 s) until a toast holding text was shown.
async function toastSays(page, text) {
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    if (await page.evaluate(t => window.__toasts.some(x => x.includes(t)), text)) return;
    await h.sleep(50);
  }
  throw new Error(`no toast "${text}"; toasts: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
}
const toastsSeen = page => page.evaluate(() => window.__toasts.slice());
const forgetToasts = page => page.evaluate(() => { window.__toasts = []; });

module.exports = { recordToasts, toastSays, toastsSeen, forgetToasts };
