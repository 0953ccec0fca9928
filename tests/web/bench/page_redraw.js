'use strict';
// Benchmark, run by hand (not part of the tests): the script time of one state poll's redraw of
// the dashboard on a busy server (64 players, 400 missions, every live setting), and of the other
// tabs with their lists full (100 chat lines, 50 stats rows, 400 map files, 120 weapons), measured
// in headless Chromium with the performance API.
//   node tests/web/bench/page_redraw.js [rounds]
// Needs the built program (build-ci/tolvane, or TVN_PROGRAM) to serve the page.
const h = require('../lib/harness');
const { appState, fakeApi } = require('../lib/fake');

function busyState(round, missionsToo = true) {
  const s = appState();
  s.state.players = Array.from({ length: 64 }, (_, i) => ({ index: i + 1, name: 'Player_' + i + '_' + round, team: 1 + (i % 2), cls: i % 5, kills: (i * 7 + round) % 50, deaths: i % 13, ping: 30 + i }));
  s.state.players_raw = s.state.players.map(p => `${p.name} ${p.index} ${p.team} ${p.cls} ${p.kills} ${p.deaths} ${p.ping}`).join('\n');
  s.state.missions = Array.from({ length: 400 }, (_, i) => ({ index: i + 1, file: `Map_${i}.bms`, name: `Map ${i}`, current: i === (missionsToo ? round : 0) % 400 }));
  const keys = ['FriendlyFire', 'FriendlyTags', 'Tracers', 'FatBullets', 'OneShotKill', 'TeamTriggerClaymore', 'DoMinPingCheck', 'DoMaxPingCheck',
    'AutoBalanceOnRecycle', 'PuntVote', 'ChangeTeam', 'MaxFriendlyKills', 'ArmoryTimer', 'StartDelay', 'MinPing', 'MaxPing', 'KillLimit', 'KOTHLimit',
    'VoteNumPlayersReq', 'ChangeTeamInterval', 'ChangeTeamPenalty', 'ChangeTeamDelay', 'VotePercent'];
  s.setkeys = {};
  s.state.settings = { ServerName: 'Bench' };
  keys.forEach((k, i) => { s.setkeys[k] = i < 11 ? 'bool' : i < 22 ? 'int' : 'float'; s.state.settings[k] = i < 11 ? String(i % 2) : String(i); });
  s.log = Array.from({ length: 40 }, (_, i) => ({ t: '10:00:' + String(i).padStart(2, '0'), text: `Line ${i} of round ${round}`, kind: i % 7 ? 'ok' : 'err' }));
  // The chat moves on by one line per poll; the stats' kills change.
  s.chat = Array.from({ length: 100 }, (_, i) => `Player_${(i + round) % 64}: chat line ${i + round}`);
  s.bot = { config: { stats: true, welcome: true, welcome_text: 'Hi {name}', commands: true, rules: ['No camping'], voting: true, vote_percent: 50,
                      filter: true, words: ['bad'], filter_kick: 3, streaks: true, streak_steps: '5,10' },
            last_poll: 1765800000 + round, top: Array.from({ length: 50 }, (_, i) => ({ name: 'Player_' + i, kills: 500 - i * 3 + round, deaths: i, visits: 10 })) };
  s.msg = { enabled: true, messages: ['Welcome', 'Be nice'], interval: 5, next: 1765800300, chat_ok: true, user: 'admin', rights: 'FF' };
  return s;
}

(async () => {
  const rounds = Number(process.argv[2] || 200);
  const dir = h.tempDir();
  h.writeConfig(dir.path, { web_port: await h.freePort() });
  const prog = await h.startProgram(dir.path);
  const browser = await h.launch();
  try {
    const page = await h.newPage(browser, { width: 1280, height: 900 });
    await fakeApi(page, {
      'GET /api/state': () => busyState(0),
      'GET /api/maps': () => ({ maps: Array.from({ length: 400 }, (_, i) => ({ base: `Map_${i}`, file: `Map_${i}.bms`, need_fix: false })),
                                rotation: Array.from({ length: 400 }, (_, i) => `Map_${i}.bms`), running: true }),
      'GET /api/weapons': () => ({ weapons: Array.from({ length: 120 }, (_, i) => ({ index: i + 1, name: 'Weapon_' + i, state: ['ALWAYS', 'ARMORY', 'NEVER'][i % 3] })), raw: '', running: true }),
    });
    await page.goto(prog.url);
    await page.locator('#p-maps li').nth(399).waitFor({ timeout: 20000 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value]));
    // Hands the states over as polls would, one after another, and prints the times per redraw.
    async function measure(what, states) {
      const m0 = await metric();
      const r = await page.evaluate(states => {
        tvnPage.stopPolling();
        const script = [], withLayout = [];
        document.body.focus();
        for (const st of states) {
          const t0 = performance.now();
          tvnPage.applyState(st);                 // view key, toast check, redraw
          const t1 = performance.now();
          void document.body.offsetHeight;        // style and layout of the new content
          const t2 = performance.now();
          script.push(t1 - t0); withLayout.push(t2 - t0);
        }
        const q = (a, p) => { const s = a.slice().sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
        return { n: states.length, rows: document.querySelectorAll('#app li, #app tr').length,
                 scriptMedian: q(script, 0.5), scriptP95: q(script, 0.95), layoutMedian: q(withLayout, 0.5), layoutP95: q(withLayout, 0.95) };
      }, states);
      console.log(`${what}: Chromium ${browser.version()}, ${r.n} redraws, ${r.rows} list rows each`);
      const m1 = await metric();
      // The same hand-over of the states without a redraw: what the measurement itself costs.
      await page.evaluate(states => states.length, states);
      const m2 = await metric();
      const base = (m2.TaskDuration - m1.TaskDuration) * 1000 / r.n;
      const per = k => ((m1[k] - m0[k]) * 1000 / r.n).toFixed(2);
      console.log(`  renderer thread CPU per redraw (thread ticks, hand-over of the state taken off): ${(per('TaskDuration') - base).toFixed(2)} ms`);
      console.log(`  script time per poll redraw: median ${r.scriptMedian.toFixed(2)} ms, p95 ${r.scriptP95.toFixed(2)} ms`);
      console.log(`  with style and layout:       median ${r.layoutMedian.toFixed(2)} ms, p95 ${r.layoutP95.toFixed(2)} ms`);
    }
    for (const [what, missionsToo] of [['Dashboard, a typical poll (players, scores and log changed)', false], ['Dashboard, everything changed (new current map too)', true]]) {
      await measure(what, Array.from({ length: rounds }, (_, i) => busyState(i + 1, missionsToo)));
    }
    // The other tabs: a typical poll while each is open (the chat, stats and log change).
    for (const [tab, shown] of [['Messages', '#chat-list li'], ['Bot', '#stats-rows tr'], ['Rotation list', '#p-files li'], ['Console', '#wpn-list li'], ['Settings', '#activity-list li']]) {
      await page.locator('nav.tabs').getByRole('button', { name: tab, exact: true }).click();
      await page.locator(shown).first().waitFor({ timeout: 20000 });
      await measure(tab + ', a typical poll', Array.from({ length: rounds }, (_, i) => busyState(i + 1, false)));
    }
    if (page.problems.length) console.log('page problems:', page.problems);
  } finally {
    await browser.close();
    await prog.stop();
    dir.remove();
  }
})().catch(e => { console.error(e); process.exit(1); });
