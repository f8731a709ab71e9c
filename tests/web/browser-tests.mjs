// The browser build in a real browser: playwright-core driving the system's chromium (never a
// downloaded one) against the built page and the reference server, both on loopback. Real taps
// and clicks go to the canvas; the game's state is read through the page's driver hook.
//   node browser-tests.mjs --site DIR --server-bin FILE [--shots DIR] [--figures FILE] [--only NAME]
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serveSite, startGameServer } from './serve.mjs';

const opt = {};
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!opt.site || !opt['server-bin']) {
  console.error('usage: browser-tests.mjs --site DIR --server-bin FILE [--shots DIR] [--figures FILE]');
  process.exit(2);
}
const shots = opt.shots || join(opt.site, '..', 'web-shots');
mkdirSync(shots, { recursive: true });
const chromiumPath = process.env.QF_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

// ---- helpers ----------------------------------------------------------------------------------

class Failure extends Error {}
function check(cond, what) { if (!cond) throw new Failure(what); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, ms = 15000, every = 100) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(every);
  }
  throw new Failure(`timed out (${ms} ms) waiting for ${what}`);
}

// One driver command through the page; the answer as an object.
async function drive(page, cmd) {
  const text = await page.evaluate((c) => Module.ccall('qf_drive', 'string', ['string'], [JSON.stringify(c)]), cmd);
  return JSON.parse(text);
}

async function board(page) {
  const b = await drive(page, { cmd: 'board' });
  check(b.ok, 'board: ' + JSON.stringify(b));
  return b;
}

async function text(page, path) {
  const a = await drive(page, { cmd: 'find', path });
  if (!a.ok || !a.object) return null;
  const t = a.object.components.find((c) => c.type === 'Text');
  return t ? t.text : null;
}

async function active(page, path) {
  const a = await drive(page, { cmd: 'find', path });
  return a.ok && a.object && a.object.activeInHierarchy === true;
}

// The page point of a canvas point (canvas units, origin bottom left, y up).
async function pagePoint(page, [x, y]) {
  const r = await page.locator('#canvas').boundingBox();
  return [r.x + (x / 1080) * r.width, r.y + (1 - y / 1920) * r.height];
}

async function centreOf(page, path) {
  const a = await drive(page, { cmd: 'find', path });
  check(a.ok && a.object, `no object ${path}: ${JSON.stringify(a)}`);
  return pagePoint(page, a.object.position);
}

async function tap(page, path, touch) {
  const [x, y] = await centreOf(page, path);
  if (touch) await page.touchscreen.tap(x, y);
  else await page.mouse.click(x, y);
}

async function openGame(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text()); });
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()} for ${r.url()}`); });
  page.qfProblems = problems;
  await page.goto(url);
  await page.waitForFunction(() => window.Module && Module.qfFirstFrameMs, null, { timeout: 30000 });
  await until('the main scene with a waiting ball', async () => {
    const b = await drive(page, { cmd: 'board' });
    return b.ok && b.waiting;
  }, 30000, 200);
  return page;
}

async function waitSaved(page) {
  // Writes are copied to IndexedDB from the frame after them on: let two frames pass, then wait
  // for the copy to finish.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await until('the data saved to IndexedDB', () => page.evaluate(() => Module.qfSaveIdle()), 10000);
}

// A merge: a ball of the waiting number on the floor under the drop line, then a tap drops onto it.
async function mergeByTap(page, touch) {
  const b = await board(page);
  const num = b.waiting.num;
  const s = await drive(page, { cmd: 'spawn', num, pos: [0, -520] });
  check(s.ok, 'spawn: ' + JSON.stringify(s));
  await sleep(300);
  await tap(page, 'Btn_DragArea', touch);
  return until(`a ball of ${num * 2} after the merge`, async () => {
    const after = await board(page);
    return after.balls.find((x) => x.num === num * 2) ? num * 2 : 0;
  }, 8000);
}

// ---- the tests ----------------------------------------------------------------------------------

const figures = {};
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('the page loads and draws the main scene', async ({ context, url }) => {
  const t0 = Date.now();
  const page = await openGame(context, url);
  figures.first_frame_ms = Math.round(await page.evaluate(() => Module.qfFirstFrameMs));
  figures.main_scene_ms = Date.now() - t0;
  check(await text(page, 'Txt_Score') === '0', 'the score reads 0 on a fresh start');
  check((await page.evaluate(() => Module.qfNotices.length)) === 0,
    'no notice on a page with storage and a server: ' + (await page.evaluate(() => Module.qfNotices.join(' | '))));
  await page.screenshot({ path: join(shots, 'main-scene.png') });
  check(page.qfProblems.length === 0, page.qfProblems.join('\n'));
});

test('a tap on the touch screen drops the waiting ball', async ({ context, url }) => {
  const page = await openGame(context, url);
  const before = await board(page);
  check(before.balls.length === 0, 'an empty board at the start');
  const audio = () => page.evaluate(() => (Module.SDL2 && Module.SDL2.audioContext ? Module.SDL2.audioContext.state : 'none'));
  const audioBefore = await audio();
  await tap(page, 'Btn_DragArea', true);
  const after = await until('the dropped ball on the board', async () => {
    const b = await board(page);
    return b.balls.length === 1 ? b : null;
  });
  check(after.balls[0].id === before.waiting.id, 'the waiting ball is the one that fell');
  await sleep(600);
  const later = await board(page);
  check(later.balls[0].world[1] < after.balls[0].world[1] - 50, 'the ball falls under gravity');
  // Browsers start a page's sound only after a touch or a key; the first touch starts it.
  // (Headless chromium lets a page play without a touch, so only the after is checked here.)
  check(audioBefore !== 'none', 'the game opened its sound');
  check(await audio() === 'running', `the sound runs after the first touch (before: ${audioBefore})`);
  await page.screenshot({ path: join(shots, 'after-tap.png') });
});

test('the canvas follows the window, portrait, and taps still land', async ({ context, url }) => {
  const page = await openGame(context, url);
  await page.setViewportSize({ width: 900, height: 500 });
  const box = await until('the canvas fitted to the new window', async () => {
    const r = await page.locator('#canvas').boundingBox();
    return Math.abs(r.height - 500) < 2 ? r : null;
  }, 5000);
  check(Math.abs(box.width / box.height - 1080 / 1920) < 0.01, `9:16 (${box.width} x ${box.height})`);
  check(Math.abs(box.x + box.width / 2 - 450) < 2, 'centred');
  await tap(page, 'Btn_DragArea', false);
  await until('a ball dropped in the resized page', async () => (await board(page)).balls.length === 1);
  await page.screenshot({ path: join(shots, 'wide-window.png') });
});

test('equal balls merge; the score and record are still there after a reload', async ({ context, url }) => {
  let page = await openGame(context, url);
  const merged = await mergeByTap(page, false);
  await until('the score after the merge', async () => (await text(page, 'Txt_Score')) !== '0');
  const score = await text(page, 'Txt_Score');
  await page.screenshot({ path: join(shots, 'after-merge.png') });
  const best = await text(page, 'Txt_MaxScore');
  // The tab goes to the background (as on a phone): the game saves its board, then it is copied.
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await waitSaved(page);
  await page.reload();
  await page.waitForFunction(() => window.Module && Module.qfFirstFrameMs, null, { timeout: 30000 });
  await until('the main scene after the reload', async () => {
    const b = await drive(page, { cmd: 'board' });
    return b.ok && (b.waiting || b.balls.length);
  }, 30000, 200);
  await until(`the score ${score} after the reload`, async () => (await text(page, 'Txt_Score')) === score, 10000);
  check(best !== null && best !== '0' && (await text(page, 'Txt_MaxScore')) === best, `the best score ${best} is kept`);
  const b = await board(page);
  check(b.balls.some((x) => x.num === merged), `the merged ball (${merged}) is back on the board: ${JSON.stringify(b.balls)}`);
  await page.screenshot({ path: join(shots, 'after-reload.png') });
});

test('quitting from the settings saves the game, stops it and says so', async ({ context, url }) => {
  let page = await openGame(context, url);
  const merged = await mergeByTap(page, false);
  await until('the score after the merge', async () => (await text(page, 'Txt_Score')) !== '0');
  const score = await text(page, 'Txt_Score');
  await tap(page, 'Btn_Setting', true);
  await until('the settings dialog', async () => (await drive(page, { cmd: 'dialog' })).dialog.open.includes('Panel_GameSite'), 5000);
  await sleep(1000);  // the dialog's opening animation: its buttons take taps once it has settled
  await tap(page, 'Btn_Quit', true);
  await until('the notice that the game ended', async () => /ended and your progress is saved/.test(await page.locator('#notice').innerText()), 5000);
  check((await page.locator('#notice button').innerText()) === 'Play again', 'the last notice offers to play again, not to close it');
  const frames = await page.evaluate(() => Module._qf_frames());
  await sleep(500);
  check(await page.evaluate(() => Module._qf_frames()) === frames, 'no frame runs after the quit');
  await page.screenshot({ path: join(shots, 'quit.png') });
  await until('the data saved to IndexedDB', () => page.evaluate(() => Module.qfSaveIdle()), 10000);
  await Promise.all([page.waitForNavigation(), page.locator('#notice button').click()]);
  await page.waitForFunction(() => window.Module && Module.qfFirstFrameMs, null, { timeout: 30000 });
  await until(`the score ${score} after playing again`, async () => (await text(page, 'Txt_Score')) === score, 15000);
  const b = await board(page);
  check(b.balls.some((x) => x.num === merged), `the merged ball (${merged}) is back: ${JSON.stringify(b.balls)}`);
});

test('a red packet opens against the reference server and the balance reaches it', async ({ context, url, server }) => {
  const page = await openGame(context, url);
  const a = await drive(page, { cmd: 'attribution', af_status: 'Non-organic' });
  check(a.ok, 'attribution: ' + JSON.stringify(a));
  await until('a signed-in session', async () => {
    const p = await drive(page, { cmd: 'prefs' });
    return p.ok && JSON.stringify(p).includes('qfsid=');
  }, 15000);
  await until('the red-packet button shown for a non-organic install', () => active(page, 'Btn_DragArea'));
  await mergeByTap(page, true);
  await until('the red packet', () => active(page, 'Panel_red_bag/Lock'), 10000);
  await page.screenshot({ path: join(shots, 'red-packet.png') });
  await tap(page, 'Btn_open', true);
  await until('the opened packet', () => active(page, 'Panel_red_bag/open'), 10000);
  const amount = await text(page, 'over_money');
  check(/^\d+\.\d\d元$/.test(amount || ''), 'the amount is shown: ' + amount);
  await page.screenshot({ path: join(shots, 'red-packet-open.png') });
  await tap(page, 'Btn_continue', true);
  const money = await until('the balance in the store', async () => {
    const p = await drive(page, { cmd: 'prefs' });
    const m = p.ok && p.prefs && p.prefs.key_current_money;
    return m && m.value > 0 ? m.value : 0;
  });
  check(Math.abs(money - parseFloat(amount)) < 0.005, `the balance ${money} is the amount ${amount}`);
  const log = await drive(page, { cmd: 'log', since: 0 });
  const synced = log.lines.some((l) => /user\/info/.test(l.text));
  check(synced, 'the new balance went to the server');
  check(server.log() === '' || !/ 5\d\d /.test(server.log()), 'no server errors: ' + server.log().slice(-300));
});

test('no WebGL: a clear message instead of the game', async ({ browser, url }) => {
  const context = await browser.newContext({ viewport: { width: 400, height: 700 } });
  const page = await context.newPage();
  await page.addInitScript(() => { HTMLCanvasElement.prototype.getContext = () => null; });
  await page.goto(url);
  const notice = await page.locator('#notice').innerText();
  check(/WebGL/.test(notice), 'the notice names WebGL: ' + notice);
  await page.screenshot({ path: join(shots, 'no-webgl.png') });
  await context.close();
});

test('storage refused: a clear message, the game plays on', async ({ browser, url }) => {
  const context = await browser.newContext({ viewport: { width: 400, height: 700 } });
  await context.addInitScript(() => {
    Object.defineProperty(window, 'indexedDB', { get() { throw new DOMException('denied', 'SecurityError'); } });
  });
  const page = await openGame(context, url);
  const notice = await page.locator('#notice').innerText();
  check(/not be kept/.test(notice), 'the notice says progress is not kept: ' + notice);
  await tap(page, 'Btn_DragArea', false);
  await until('a ball dropped without storage', async () => (await board(page)).balls.length === 1);
  await page.screenshot({ path: join(shots, 'no-storage.png') });
  await context.close();
});

test('server unreachable: the game plays on and nothing saved is lost', async ({ browser, site }) => {
  const context = await browser.newContext({ viewport: { width: 400, height: 700 } });
  // A port nothing listens on: every request fails.
  const page = await openGame(context, `${site}?drive=1&server=${encodeURIComponent('http://127.0.0.1:9')}`);
  await until('the notice that the server is out of reach', async () =>
    /cannot be reached/.test(await page.locator('#notice').innerText()), 20000);
  await mergeByTap(page, false);
  const score = await text(page, 'Txt_Score');
  check(score !== '0', 'the merge scored without a server');
  await waitSaved(page);
  await page.reload();
  await page.waitForFunction(() => window.Module && Module.qfFirstFrameMs, null, { timeout: 30000 });
  await until('the score kept without a server', async () => (await text(page, 'Txt_Score')) === score, 15000);
  await until('the notice after the reload', async () => page.locator('#notice').isVisible(), 20000);
  await page.screenshot({ path: join(shots, 'no-server.png') });
  // The notice lies over the top bar; the settings button under it still takes a click.
  const [sx, sy] = await centreOf(page, 'Btn_Setting');
  const nb = await page.locator('#notice').boundingBox();
  check(sy >= nb.y && sy <= nb.y + nb.height, `the settings button (${sy}) lies under the notice (${nb.y}-${nb.y + nb.height})`);
  await page.mouse.click(sx, sy);
  await until('the settings dialog opened through the notice', async () => {
    const d = await drive(page, { cmd: 'dialog' });
    return d.ok && d.dialog.open.includes('Panel_GameSite');
  }, 5000);
  await page.locator('#notice button').click();
  check(!(await page.locator('#notice').isVisible()), 'the notice goes when closed');
  await context.close();
});

test('frames per second with 40 balls on the board', async ({ context, url }) => {
  const page = await openGame(context, url);
  // Twenty numbers, so that equal balls start two rows and more apart and few merge.
  for (let i = 0; i < 40; i++) {
    const s = await drive(page, { cmd: 'spawn', num: 2 ** (1 + (i % 20)), pos: [-400 + (i % 8) * 115, -450 + Math.floor(i / 8) * 130] });
    check(s.ok, 'spawn: ' + JSON.stringify(s));
  }
  await sleep(3000);
  const f0 = await page.evaluate(() => [Module._qf_frames(), performance.now(), Module._qf_frame_ms_total()]);
  await sleep(5000);
  const f1 = await page.evaluate(() => [Module._qf_frames(), performance.now(), Module._qf_frame_ms_total()]);
  const balls = (await board(page)).balls.length;
  figures.fps_40_balls = Math.round(((f1[0] - f0[0]) / (f1[1] - f0[1])) * 1000 * 10) / 10;
  figures.balls_on_board = balls;
  // The game's own work per frame (update, physics, drawing calls), apart from the browser's.
  figures.game_ms_per_frame = Math.round(((f1[2] - f0[2]) / (f1[0] - f0[0])) * 100) / 100;
  await page.screenshot({ path: join(shots, 'forty-balls.png') });
  check(balls >= 30, `most of the 40 balls stay on the board (${balls})`);
});

// ---- runner --------------------------------------------------------------------------------------

const server = await startGameServer(opt['server-bin']);
const { server: http, url: site } = await serveSite(opt.site);
const url = `${site}?drive=1&server=${encodeURIComponent(server.url)}`;
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  // Root in CI: no sandbox. WebGL through the software rasteriser on machines without a GPU.
  args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'],
});
let passed = 0, failed = 0;
for (const t of tests) {
  if (opt.only && !t.name.includes(opt.only)) continue;
  // Each test in a fresh profile: its own IndexedDB.
  const context = await browser.newContext({ viewport: { width: 450, height: 800 }, hasTouch: true });
  const started = Date.now();
  try {
    await t.fn({ browser, context, url, site, server });
    passed++;
    console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${t.name} (${Date.now() - started} ms)\n     ${e.stack || e}`);
    for (const p of context.pages()) await p.screenshot({ path: join(shots, 'failed.png') }).catch(() => {});
  }
  await context.close();
}
await browser.close();
http.close();
server.stop();
console.log(`${passed} passed, ${failed} failed (screenshots in ${shots})`);
if (opt.figures) writeFileSync(opt.figures, JSON.stringify(figures, null, 2) + '\n');
if (Object.keys(figures).length) console.log('figures: ' + JSON.stringify(figures));
// No test run is a failure too (a --only that matches nothing, a list emptied by mistake).
process.exit(failed || !passed ? 1 : 0);
