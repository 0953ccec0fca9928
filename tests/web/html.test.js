'use strict';
// The page's render helpers (web/js/html.js) on their own, without a browser: the html tag
// escapes every value that is not markup of its own, and the keyed list takes only plain rows.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const load = () => import(pathToFileURL(path.resolve(__dirname, '..', '..', 'web', 'js', 'html.js')).href);

test('every value from outside is escaped, in text and in attributes; markup made by the tag is not', async () => {
  const { html, fill, attr } = await load();
  const evil = `<img src=x onerror="alert(1)">&'`;
  const cases = [
    [html`<b>${evil}</b>`, `<b>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;</b>`],
    [html`<a title="${evil}">x</a>`, `<a title="&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;">x</a>`],
    [html`<p>${html`<i>${evil}</i>`}</p>`, `<p><i>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;</i></p>`],
    [html`<ul>${['<a>', html`<li>ok</li>`, ['<b>']]}</ul>`, `<ul>&lt;a&gt;<li>ok</li>&lt;b&gt;</ul>`],
    [html`${null}${undefined}${0}${false}${true}`, `0falsetrue`],
    [html`<input${attr(true, 'disabled')}${attr(false, 'checked')}>`, `<input disabled>`],
    // A string that looks like markup, or markup turned into a string, is text again.
    [html`${String(html`<b>x</b>`)}`, `[object Object]`],
    [html`${html`<b>x</b>`.text}`, `&lt;b&gt;x&lt;/b&gt;`],
    // An object that only looks like markup is text.
    [html`${{ text: '<b>', lists: [] }}`, `[object Object]`],
  ];
  for (const [got, want] of cases) assert.equal(fill(got), want);
});

test('a keyed list puts its rows where it stands, keeps their keys and data, and refuses rows that are not markup', async () => {
  const { html, fill, keyed, liveText } = await load();
  const items = [{ id: 2, name: 'Ann <b>' }, { id: 1, name: 'Bob' }];
  const list = keyed('l', items, { key: p => p.id, row: p => html`<li>${p.name}</li>`, data: p => p.name });
  const m = html`<ul id="l">${list}</ul><pre id="r">${liveText('r', '\r\nA\r\n<b>')}</pre>`;
  assert.equal(fill(m), '<ul id="l"><li>Ann &lt;b&gt;</li><li>Bob</li></ul><pre id="r">\r\nA\r\n&lt;b&gt;</pre>');
  assert.deepEqual(list.rows.map(r => [r[0], r[2]]), [[2, 'Ann <b>'], [1, 'Bob']]);
  assert.equal(m.lists[1].text, 'A\n<b>', 'the text as the parser leaves it');
  // A row that is a plain string (it would go in unescaped) or holds a list of its own is refused.
  assert.throws(() => keyed('x', ['<b>'], { key: s => s, row: s => s }), /not plain markup/);
  assert.throws(() => keyed('x', [1], { key: s => s, row: () => html`<li>${keyed('y', [], { key: s => s, row: s => html`${s}` })}</li>` }), /not plain markup/);
});
