'use strict';
// A minimal Remote Admin client for steering jo-sim from the tests (SIM JOIN, SIM SAY, ...):
// frames, the challenge login, one command at a time. Loopback only; every read has a deadline.
const net = require('node:net');

const K = 0x04B05731n, C = 0xEA710793n, M64 = (1n << 64n) - 1n;

// The 65-byte login block for the challenge, user and password.
function loginBlock(challenge, user, pass) {
  const b = new Uint8Array(65);
  Buffer.from(user).copy(b, 0, 0, 32);
  Buffer.from(pass).copy(b, 32, 0, 32);
  const n = challenge.length;
  let sum = 0n;
  for (let i = 0; i < n; i++) { const c = BigInt((challenge[i] << 24) >> 24); sum = (sum + c * c + BigInt(i)) & M64; }
  if (n > 0) for (let j = 0; j < b.length; j++) b[j] = (b[j] + challenge[j % n]) & 255;
  const seed = (((sum + BigInt(n)) & M64) * K + C) & M64;
  const t1 = ((seed % 65536n) * K + 1n) & M64;
  const t2 = ((t1 % 65536n) * K + 1n) & M64;
  if (t2 % 2n === 1n) b.reverse();
  let a = seed % 256n;
  const step = t1 % 256n;
  let s = t2 % 65536n;
  for (let j = 0; j < b.length; j++) {
    s = (s * K + 1n) % 65536n;
    b[j] = Number((BigInt(b[j]) + ((BigInt(j) + a) % 256n) + (s % 256n)) % 256n);
    a = (a + step) % 256n;
  }
  return b;
}

function frame(payload) {
  const head = Buffer.from([0, 0, 0x0d, 0x0a, 0, 0, 0, 0]);
  head.writeUInt32LE(8 + payload.length, 4);
  return Buffer.concat([head, payload]);
}

// Connects, logs in and returns { send(command) -> answer text, close() }.
async function ratConnect(port, user, pass, timeoutMs = 5000) {
  const sock = net.connect({ host: '127.0.0.1', port });
  let buf = Buffer.alloc(0);
  const waiters = [];
  sock.on('data', d => { buf = Buffer.concat([buf, d]); while (waiters.length && take(waiters[0])); });
  sock.on('error', () => {});
  function take(w) {
    if (buf.length < 8) return false;
    const len = buf.readUInt32LE(4);
    if (buf.length < len) return false;
    const payload = buf.subarray(8, len);
    buf = buf.subarray(len);
    waiters.shift();
    clearTimeout(w.timer);
    w.resolve(payload);
    return true;
  }
  const next = () => new Promise((resolve, reject) => {
    const w = { resolve, timer: setTimeout(() => reject(new Error('no answer from the simulator')), timeoutMs) };
    waiters.push(w);
    take(w);
  });
  await new Promise((resolve, reject) => { sock.once('connect', resolve); sock.once('error', reject); });
  const challenge = await next();
  sock.write(frame(Buffer.from(loginBlock(challenge.subarray(0, 32), user, pass))));
  const ok = (await next()).toString('latin1');
  if (!ok.startsWith('OK')) { sock.destroy(); throw new Error('simulator login refused: ' + ok); }
  return {
    async send(cmd) {
      sock.write(frame(Buffer.concat([Buffer.from(cmd), Buffer.from([0])])));
      return (await next()).toString('utf8').replace(/\0+$/, '');
    },
    close() { sock.destroy(); },
  };
}

module.exports = { ratConnect };
