// The page's one modal dialog: a question, or a question with a one-line answer.
import { html, fill } from './html.js';
import { dialogOpened, dialogClosed } from './ui.js';

// With ask, a one-line field of at most 59 characters; resolves to the trimmed text or null.
// Without, resolves to true or false. Escape cancels; Tab stays inside.
function openDialog(title, text, label, ask, def) {
  return new Promise(resolve => {
    const d = document.createElement('dialog');
    d.className = 'dlg';
    d.setAttribute('aria-labelledby', 'dlg-title');
    d.setAttribute('aria-describedby', 'dlg-text');
    const field = ask ? html`<label class="sr" for="dlg-input">Text</label><input type="text" id="dlg-input" maxlength="59" autocomplete="off">` : null;
    const buttons = html`<div class="row end"><button type="button" class="btn" data-r="0">Cancel</button><button type="button" class="btn primary" data-r="1">${label}</button></div>`;
    d.innerHTML = fill(html`<h2 id="dlg-title">${title}</h2><p id="dlg-text" class="pre">${text}</p>${field}${buttons}`);
    const input = ask ? d.querySelector('#dlg-input') : null;
    const before = document.activeElement;
    let done = false;
    const finish = ok => {
      if (done) return;
      done = true;
      const value = ask ? (ok ? input.value.trim() : null) : ok;
      if (d.open) d.close();
      d.remove();
      dialogClosed();
      if (before && before.isConnected && before.focus) before.focus({ preventScroll: true });
      resolve(value);
    };
    d.addEventListener('click', e => { const b = e.target.closest('[data-r]'); if (b) finish(b.dataset.r === '1'); });
    d.addEventListener('cancel', e => { e.preventDefault(); finish(false); });
    d.addEventListener('close', () => finish(false));
    d.addEventListener('keydown', e => {
      if (e.key === 'Enter' && input && e.target === input) { e.preventDefault(); finish(true); }
      if (e.key === 'Tab') {
        const f = [...d.querySelectorAll('input, button')];
        const i = f.indexOf(document.activeElement);
        const next = e.shiftKey ? (i <= 0 ? f.length - 1 : i - 1) : (i === f.length - 1 ? 0 : i + 1);
        e.preventDefault();
        f[next].focus();
      }
    });
    dialogOpened();
    document.body.appendChild(d);
    d.showModal();
    if (input) { input.value = def || ''; input.focus(); input.select(); }
    else d.querySelector('[data-r="0"]').focus();
  });
}
export function confirmBox(title, text, label) { return openDialog(title, text, label, false); }
export function askText(title, text, def, label) { return openDialog(title, text, label, true, def); }
