// A static file server for the built page (site/) on loopback, and the reference game server beside
// it. Used by the browser tests and by scripts/play.sh --web.
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png',
};

// Serves files under `root` only; anything else is 404. Resolves to { server, url }.
export function serveSite(root, port = 0) {
  root = resolve(root);
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path.endsWith('/')) path += 'index.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Content-Length': statSync(file).size,
      'Cache-Control': 'no-cache',
    });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => ok({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// Starts the reference server on a free loopback port with a database in a temporary folder.
// Resolves to { url, stop() }.
export async function startGameServer(binary) {
  const dir = mkdtempSync(join(tmpdir(), 'qf-web-server-'));
  const portFile = join(dir, 'port');
  const child = spawn(binary, ['--port', '0', '--db', join(dir, 'server.db'), '--port-file', portFile],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  for (let i = 0; i < 100; i++) {
    if (existsSync(portFile) && readFileSync(portFile, 'utf8').trim()) break;
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const port = existsSync(portFile) ? readFileSync(portFile, 'utf8').trim() : '';
  const stop = () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  };
  if (!port) {
    stop();
    throw new Error('the reference server did not start: ' + log.slice(0, 500));
  }
  return { url: `http://127.0.0.1:${port}`, stop, log: () => log };
}

// scripts/play.sh --web: node serve.mjs SITE_DIR SERVER_BINARY [PORT]
if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) {
  const [site, binary, port] = process.argv.slice(2);
  let game = null;
  try {
    game = await startGameServer(binary);
  } catch (e) {
    console.log(`The reference server could not start (${e.message}); the page plays without it.`);
  }
  const { url } = await serveSite(site, Number(port || 0));
  const page = game ? `${url}?server=${encodeURIComponent(game.url)}` : url;
  console.log(`Quillfern in the browser: open ${page}`);
  if (game) console.log(`Reference server: ${game.url}`);
  console.log('Ctrl-C ends both.');
  const end = () => { if (game) game.stop(); process.exit(0); };
  process.on('SIGINT', end);
  process.on('SIGTERM', end);
}
