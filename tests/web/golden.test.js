'use strict';
// The stand-in API of the page tests answers the state the real program answers: every member
// of its base state is in tests/web/golden/state.json (written by the program's live test, which
// also checks the program's answer against it), with the same type, and no top-level member of
// the golden state is missing from it. So the page tests and the program cannot drift apart.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { appState } = require('./lib/fake');

const golden = JSON.parse(fs.readFileSync(path.join(__dirname, 'golden', 'state.json'), 'utf8'));

function kind(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'array';
  return typeof v;
}

// Members whose names are data (setting names), not the answer's own members.
const dictionaries = new Set(['state.state.settings', 'state.setkeys']);
// Members the stand-in leaves out on purpose: without the program's clock the page ages times by
// its own, which keeps the page tests' times steady.
const leftOut = ['now'];

// Where the fake differs from the golden shape; null and empty lists match anything.
function differences(fake, real, at, out) {
  if (fake === null || real === null) return out;
  if (kind(fake) !== kind(real)) {
    out.push(`${at} is ${kind(fake)}, the program sends ${kind(real)}`);
    return out;
  }
  if (Array.isArray(fake)) {
    if (fake.length && real.length) differences(fake[0], real[0], at + '[0]', out);
    return out;
  }
  if (kind(fake) === 'object' && !dictionaries.has(at)) {
    for (const k of Object.keys(fake)) {
      if (!(k in real)) out.push(`${at}.${k} is not sent by the program`);
      else differences(fake[k], real[k], `${at}.${k}`, out);
    }
  }
  return out;
}

test('the stand-in state has the members and types of the program\'s answer', () => {
  assert.deepEqual(differences(appState(), golden, 'state', []), []);
});

test('the stand-in state has every member the program sends', () => {
  const missing = Object.keys(golden).filter(k => !(k in appState()) && !leftOut.includes(k));
  assert.deepEqual(missing, []);
});
