// Real-browser checks against a running server: the API browser page, and
// the cross-origin policy as a page on an allowed and on a refused origin
// meets it. Usage: node browser_checks.mjs API_PORT
// Prints one line per check and "N passed, M failed"; exits 1 on a failure.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const apiPort = Number(process.argv[2]);
if (!apiPort) {
  console.error('usage: node browser_checks.mjs API_PORT');
  process.exit(2);
}
const api = `http://127.0.0.1:${apiPort}`;
const ALLOWED_PAGE_PORT = 3000;
const REFUSED_PAGE_PORT = 3002;

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A page that does nothing by itself; the checks run their fetches in it.
const BLANK_PAGE = '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>front end</title></head><body></body></html>';

function servePage(port) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(BLANK_PAGE);
    });
    server.once('error', (e) => reject(new Error(`cannot serve the test page on port ${port}: ${e.message}`)));
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

const results = [];
let currentPage = null;
async function check(name, body) {
  try {
    await body();
    results.push(true);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push(false);
    console.log(`FAIL ${name}: ${e.message}`);
    if (currentPage) console.log(`  the page shows: ${(await currentPage.locator('body').innerText()).slice(0, 600)}`);
  }
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: got ${a}, want ${b}`);
}

// Runs in the page: sign up, sign in and read /auth/me with the token, each
// with credentials, as the front end does. Returns what each step saw, or the
// error that stopped it.
async function accountFlow({ api, email }) {
  const seen = [];
  try {
    const json = { 'Content-Type': 'application/json' };
    const signUp = await fetch(`${api}/auth/register`, {
      method: 'POST', credentials: 'include', headers: json,
      body: JSON.stringify({ name: 'Browser User', email, password: 'secret-123' }),
    });
    seen.push(['register', signUp.status]);
    const signIn = await fetch(`${api}/auth/login`, {
      method: 'POST', credentials: 'include', headers: json,
      body: JSON.stringify({ email, password: 'secret-123' }),
    });
    const { token } = await signIn.json();
    seen.push(['login', signIn.status, typeof token]);
    const me = await fetch(`${api}/auth/me`, { credentials: 'include', headers: { Authorization: `Bearer ${token}` } });
    const user = await me.json();
    seen.push(['me', me.status, user.email]);
  } catch (e) {
    seen.push(['error', e.name]);
  }
  return seen;
}

async function signInStatus(email) {
  const r = await fetch(`${api}/auth/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: 'secret-123' }),
  });
  return r.status;
}

async function main() {
  const pages = [await servePage(ALLOWED_PAGE_PORT), await servePage(REFUSED_PAGE_PORT)];
  const profile = mkdtempSync(path.join(os.tmpdir(), 'chromium-profile-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS, timeout: 60000,
  });
  try {
    const page = await browser.newPage();
    currentPage = page;
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });

    await check('the API browser shows the document and its five operations', async () => {
      await page.goto(`${api}/swagger/index.html`);
      await page.locator('.information-container .title').filter({ hasText: 'Event Management API' })
        .waitFor({ timeout: 30000 });
      const operations = await page.locator('.opblock-summary').evaluateAll((blocks) => blocks.map((b) => [
        b.querySelector('.opblock-summary-method')?.textContent.trim(),
        b.querySelector('.opblock-summary-path')?.textContent.replace(/\u200b/g, '').trim(),
        b.querySelector('.opblock-summary-description')?.textContent.trim(),
      ]));
      expectEqual(operations, [
        ['GET', '/dashboard', 'Dashboard statistics'],
        ['GET', '/events', 'Get all events'],
        ['POST', '/events', 'Create a new event'],
        ['PUT', '/events/{id}', 'Update an event'],
        ['DELETE', '/events/{id}', 'Delete an event'],
      ], 'operations');
      expectEqual(await page.title(), 'Swagger UI', 'page title');
      expectEqual(pageErrors, [], 'errors on the page');
    });

    await check('the API browser also shows the complete description with every operation', async () => {
      const complete = await (await fetch(`${api}/swagger/openapi.json`)).json();
      const methods = ['get', 'head', 'post', 'put', 'delete', 'patch', 'options'];
      const described = Object.values(complete.paths)
        .reduce((n, item) => n + Object.keys(item).filter((m) => methods.includes(m)).length, 0);
      await page.locator('.topbar select').selectOption({ label: 'Complete API (OpenAPI 3.0)' });
      await page.locator('.information-container .version').filter({ hasText: 'OAS 3.0' }).waitFor({ timeout: 30000 });
      await page.locator('.opblock-summary').nth(described - 1).waitFor({ timeout: 30000 });
      expectEqual(await page.locator('.opblock-summary').count(), described, 'operations shown');
      expectEqual(await page.locator('.errors-wrapper').count(), 0, 'document errors shown');
      expectEqual(pageErrors, [], 'errors on the page');
    });

    const allowedEmail = `allowed-${Date.now()}@example.com`;
    await check('a page from http://localhost:3000 signs up, signs in and reads its account', async () => {
      await page.goto(`http://localhost:${ALLOWED_PAGE_PORT}/`);
      const seen = await page.evaluate(accountFlow, { api, email: allowedEmail });
      expectEqual(seen, [['register', 201], ['login', 200, 'string'], ['me', 200, allowedEmail]], 'steps');
    });

    const refusedEmail = `refused-${Date.now()}@example.com`;
    await check('a page from http://localhost:3002 is refused and creates nothing', async () => {
      await page.goto(`http://localhost:${REFUSED_PAGE_PORT}/`);
      const seen = await page.evaluate(accountFlow, { api, email: refusedEmail });
      expectEqual(seen, [['error', 'TypeError']], 'steps');
      expectEqual(await signInStatus(refusedEmail), 401, 'sign-in of the refused sign-up');
      expectEqual(await signInStatus(allowedEmail), 200, 'sign-in of the allowed sign-up');
    });
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
    for (const p of pages) p.close();
  }
}

try {
  await main();
} catch (e) {
  console.log(`FAIL set-up: ${e.message}`);
  results.push(false);
}
const failed = results.filter((ok) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && results.length > 0 ? 0 : 1);
