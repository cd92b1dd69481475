// The API description against the running server: every operation of
// "openapi.json" is called through Stoplight Prism's validating proxy, as
// each role (admin, organizer, attendee, guest) and once without a token,
// on real records that the calls create first. Prism compares each answer
// with the document (status, content type, body schema) and reports what
// breaks it in the "sl-violations" header, which fails the call. It also
// reports requests that the document does not describe (an unknown path,
// a wrong parameter or body), which fail the call too; a call without a
// token is expected to break only the operation's security rule.
//
// Usage: node contract_checks.mjs API_PORT DOCUMENT
// CONTRACT_CALLERS holds the callers: {"admin": {"id": 1, "token": "..."}, ...}.
// Prints one line per call and "N passed, M failed"; exits 1 on a failure,
// and when an operation of the document was not called, never answered 2xx,
// or (when it needs a token) was not refused without one.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [apiPort, documentPath] = [Number(process.argv[2]), process.argv[3]];
if (!apiPort || !documentPath) {
  console.error('usage: node contract_checks.mjs API_PORT DOCUMENT');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const prismCli = path.join(root, 'node_modules/@stoplight/prism-cli/dist/index.js');
const document = JSON.parse(readFileSync(documentPath, 'utf8'));
const callers = JSON.parse(process.env.CONTRACT_CALLERS || '{}');
const ROLES = ['admin', 'organizer', 'attendee', 'guest'];

// ---- the proxy ---------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function startProxy() {
  const port = await freePort();
  const output = [];
  const child = spawn(process.execPath, [prismCli, 'proxy', documentPath, `http://127.0.0.1:${apiPort}`,
    '--host', '127.0.0.1', '--port', String(port), '--cors', 'false', '-v', 'error'], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, SCARF_ANALYTICS: 'false' },
  });
  child.stdout.on('data', (d) => output.push(d));
  child.stderr.on('data', (d) => output.push(d));
  for (let i = 0; i < 600; i++) {
    if (child.exitCode !== null) break;
    if (await canConnect(port)) return { child, url: `http://127.0.0.1:${port}` };
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill();
  throw new Error(`the proxy did not start:\n${Buffer.concat(output).toString().slice(-2000)}`);
}

// ---- calls -------------------------------------------------------------------

let proxy;
const results = [];
// "METHOD /template" -> statuses seen, as whom.
const seen = new Map();

function fill(template, params) {
  return template.replace(/\{(\w+)\}/g, (_, name) => {
    if (!(name in params)) throw new Error(`no value for {${name}} in ${template}`);
    return encodeURIComponent(String(params[name])).replace(/%2F/g, '/');
  });
}

function tokenOf(as) {
  if (as === 'none') return null;
  const caller = callers[as];
  if (!caller) throw new Error(`no caller "${as}"`);
  return caller.token;
}

// Violations that fail a call: all of the answer's, and the request's
// except a missing token's when the call is made without one.
function failingViolations(header, as) {
  if (!header) return [];
  let list;
  try {
    list = JSON.parse(header);
  } catch {
    return [{ location: ['header'], message: header.slice(0, 500) }];
  }
  return list.filter((v) => !(v.location[0] === 'request' && v.code === 401 && as === 'none'));
}

// Calls one operation through the proxy and records the outcome. Returns
// the answer: { status, type, text, json }.
async function call(method, template, { as = 'none', params = {}, query = {}, body, multipart } = {}) {
  const key = `${method} ${template}`;
  const target = fill(template, params) + (Object.keys(query).length ? `?${new URLSearchParams(query)}` : '');
  const headers = {};
  const token = tokenOf(as);
  if (token) headers.Authorization = `Bearer ${token}`;
  let payload;
  if (multipart) {
    const boundary = 'contract-boundary-7d3';
    headers['Content-Type'] = `multipart/form-data; boundary=${boundary}`;
    payload = `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${multipart.name}"\r\n` +
      `Content-Type: application/octet-stream\r\n\r\n${multipart.content}\r\n--${boundary}--\r\n`;
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  const name = `${key} as ${as}${target === template ? '' : ` (${target})`}`;
  try {
    const r = await fetch(proxy.url + target, { method, headers, body: payload, redirect: 'manual' });
    const text = method === 'HEAD' ? '' : await r.text();
    const type = r.headers.get('content-type') || '';
    const answer = { status: r.status, type, text, json: undefined };
    if (type.startsWith('application/json')) {
      try { answer.json = JSON.parse(text); } catch { /* Prism reports it */ }
    }
    const problems = failingViolations(r.headers.get('sl-violations'), as);
    if (type.startsWith('application/problem+json') && text.includes('stoplight.io/prism')) {
      problems.push({ location: ['proxy'], message: text.slice(0, 500) });
    }
    if (!seen.has(key)) seen.set(key, []);
    seen.get(key).push({ as, status: r.status });
    if (problems.length) {
      results.push(false);
      console.log(`FAIL ${name}: ${r.status} ${type}`);
      for (const p of problems) console.log(`  ${p.location.join('.')}: ${p.message}`);
      console.log(`  body: ${text.slice(0, 300)}`);
    } else {
      results.push(true);
      console.log(`ok   ${name}: ${r.status}`);
    }
    return answer;
  } catch (e) {
    results.push(false);
    console.log(`FAIL ${name}: ${e.message}`);
    return { status: 0, type: '', text: '', json: undefined };
  }
}

// Calls the operation as each role and without a token, the roles in the
// order given (a role that may do it first, where the call changes things).
async function sweep(method, template, options = {}, order = ROLES) {
  const answers = {};
  for (const as of [...order, ...ROLES.filter((r) => !order.includes(r)), 'none']) {
    answers[as] = await call(method, template, { ...options, as });
  }
  return answers;
}

// A record's id, under the key its JSON form uses.
const idOf = (answer) => answer.json.ID ?? answer.json.id;

function expectStatus(answer, status, what) {
  if (answer.status !== status) throw new Error(`${what}: answered ${answer.status}, not ${status}: ${answer.text.slice(0, 300)}`);
  return answer;
}

// ---- the operations, in an order that makes the records each one needs ----------

async function drive() {
  const stamp = Date.now();
  const { admin, organizer, attendee, guest } = callers;

  // Accounts: a new attendee signs up and in; the callers try the rest.
  const email = `contract-${stamp}@example.com`;
  const signUp = { name: 'Contract User', email, password: 'secret-123' };
  expectStatus(await call('POST', '/auth/register', { body: signUp }), 201, 'sign-up');
  await call('POST', '/auth/register', { body: signUp });  // 409: taken
  await call('POST', '/auth/login', { body: { email, password: 'wrong-password' } });
  const signIn = expectStatus(await call('POST', '/auth/login', { body: { email, password: 'secret-123' } }), 200, 'sign-in');
  callers.fresh = { id: signIn.json.user.id, token: signIn.json.token };
  await sweep('GET', '/auth/me');
  await call('GET', '/auth/me', { as: 'fresh' });
  await sweep('PUT', '/auth/profile', { body: { name: 'Renamed' } });
  await call('PUT', '/auth/change-password', { as: 'fresh', body: { current_password: 'secret-123', new_password: 'secret-456' } });
  await sweep('PUT', '/auth/change-password', { body: { current_password: 'not-it', new_password: 'secret-789' } });

  // User administration; the guest gets the pages its calls below need.
  await sweep('POST', '/users/{id}/guest-permissions', { params: { id: guest.id }, body: { pages: ['dashboard', 'events'] } });
  await sweep('GET', '/users/{id}/guest-permissions', { params: { id: guest.id } });
  await sweep('GET', '/users');
  await sweep('PUT', '/users/{id}/role', { params: { id: callers.fresh.id }, body: { role: 'attendee' } });
  await call('PUT', '/users/{id}/role', { as: 'admin', params: { id: 4294967295 }, body: { role: 'attendee' } });

  // Organizer administration, on the organizer.
  const org = { params: { id: organizer.id } };
  await sweep('GET', '/api/admin/organizers');
  await call('GET', '/api/admin/organizers', { as: 'admin', query: { status: 'approved', search: 'contract' } });
  await call('GET', '/api/admin/organizers', { as: 'admin', query: { status: 'suspended', search: 'nobody-at-all' } });
  await sweep('GET', '/api/admin/organizers/{id}', org);
  await sweep('PUT', '/api/admin/organizers/{id}/status', { ...org, body: { status: 'approved' } });
  await sweep('PUT', '/api/admin/organizers/{id}/quota', { ...org, body: { monthly_limit: 50 } });
  await sweep('PUT', '/api/admin/organizers/{id}/quota/reset', org);
  await sweep('GET', '/api/admin/organizers/{id}/events', org);
  await sweep('PUT', '/api/admin/organizers/{id}/disable-chat', org);
  await sweep('PUT', '/api/admin/organizers/{id}/enable-chat', org);
  await sweep('GET', '/api/organizer/quota', {}, ['organizer']);
  await sweep('GET', '/api/user/joined-events');  // before any registration: null
  await sweep('GET', '/api/organizer/events');     // before any event: null

  // Categories.
  const categoryBody = { name: `Music ${stamp}`, description: 'Concerts', color: '#aa3300' };
  const category = expectStatus(await call('POST', '/categories', { as: 'admin', body: categoryBody }), 201, 'category');
  await sweep('POST', '/categories', { body: categoryBody });  // 409 or 403
  await sweep('GET', '/categories');
  const cat = { params: { id: idOf(category) } };
  await sweep('PUT', '/categories/{id}', { ...cat, body: { ...categoryBody, description: 'Live music' } });

  // Events: one of the organizer's, published, and one of the administrator's.
  const eventBody = {
    title: 'Contract Fair', description: 'Stalls', category: categoryBody.name, image: '', date: '2030-05-01',
    end_date: '2030-05-02', location: 'Hall 1', venue_details: 'Gate B', agenda: '10:00 doors', attendees: 300,
    status: 'published', is_recurring: false, recurrence_pattern: '',
  };
  const event = expectStatus(await call('POST', '/events', { as: 'organizer', body: eventBody }), 200, 'event');
  const other = expectStatus(await call('POST', '/events', { as: 'admin', body: { ...eventBody, title: 'To delete' } }), 200, 'event');
  await sweep('POST', '/events', { body: { ...eventBody, title: 'Another', status: 'draft' } });
  const ev = { params: { id: idOf(event) } };
  await sweep('GET', '/events');
  await call('GET', '/events', { as: 'admin', query: { category: categoryBody.name, status: 'published' } });
  await sweep('GET', '/events/{id}', ev);
  await sweep('PUT', '/events/{id}', { ...ev, body: { ...eventBody, description: 'Stalls and food' } }, ['organizer']);
  await sweep('GET', '/dashboard');
  await sweep('GET', '/healthz');
  await sweep('GET', '/readyz');
  await sweep('GET', '/public/events');
  await call('GET', '/public/events', { query: { category: categoryBody.name, search: 'Fair', featured: 'false' } });
  await sweep('GET', '/public/events/{id}', ev);
  await call('GET', '/public/events/{id}', { params: { id: idOf(other) + 1000 } });
  await sweep('GET', '/api/organizer/events', {}, ['organizer']);

  // Registrations: the attendee's, decided by the event's owner.
  const registration = expectStatus(await call('POST', '/events/{id}/register', { as: 'attendee', ...ev }), 200, 'registration');
  await sweep('POST', '/events/{id}/register', ev);
  await sweep('GET', '/events/{id}/registrations', ev, ['organizer']);
  await sweep('GET', '/api/user/joined-events', {}, ['attendee']);
  await sweep('GET', '/api/organizer/events', {}, ['organizer']);
  const reg = { params: { id: idOf(event), regID: idOf(registration) } };
  await sweep('PUT', '/events/{id}/registrations/{regID}/approve', reg, ['organizer']);
  await sweep('PUT', '/events/{id}/registrations/{regID}/reject', reg, ['organizer']);
  await sweep('DELETE', '/events/{id}/cancel-registration', ev, ['attendee']);

  // Featuring: a request approved, one rejected, the featuring ended.
  const featureBody = { body: { event_id: idOf(event) } };
  const first = expectStatus(await call('POST', '/api/organizer/featured-requests', { as: 'organizer', ...featureBody }), 200, 'request');
  await sweep('POST', '/api/organizer/featured-requests', featureBody);
  await sweep('GET', '/api/organizer/featured-requests', {}, ['organizer']);
  await sweep('GET', '/api/admin/featured-requests');
  await call('GET', '/api/admin/featured-requests', { as: 'admin', query: { status: 'pending' } });
  await sweep('PUT', '/api/admin/featured-requests/{id}/approve', { params: { id: idOf(first) }, body: { cost_per_month: 9.5 } });
  await sweep('GET', '/api/organizer/featured-events', {}, ['organizer']);
  await call('GET', '/public/events', { query: { featured: 'true' } });
  const second = expectStatus(await call('POST', '/api/organizer/featured-requests', { as: 'organizer', ...featureBody }), 200, 'request');
  await sweep('PUT', '/api/admin/featured-requests/{id}/reject', { params: { id: idOf(second) }, body: { reason: 'Not now' } });
  await sweep('DELETE', '/api/admin/featured-events/{eventID}', { params: { eventID: idOf(event) } });

  // Chat: the organizer opens a conversation with the administrator.
  const conversation = expectStatus(await call('POST', '/api/chat/conversations', {
    as: 'organizer', body: { type: 'direct', name: 'Contract chat', participant_ids: [admin.id], is_paid_feature: false },
  }), 200, 'conversation');
  await sweep('POST', '/api/chat/conversations', { body: { type: 'group', participant_ids: [attendee.id] } });
  const conv = { params: { conversationID: idOf(conversation) } };
  await sweep('GET', '/api/chat/conversations');
  await sweep('GET', '/api/chat/conversations/{conversationID}/messages', conv);
  await call('GET', '/api/chat/conversations/{conversationID}/messages', { as: 'admin', ...conv, query: { limit: 10, offset: 0 } });
  await sweep('GET', '/api/chat/available-recipients');
  await sweep('GET', '/api/admin/users');
  // Without the upgrade headers: the WebSocket handshake is refused.
  await sweep('GET', '/ws/chat/{conversationID}', conv);

  // Uploads: an image stored and served.
  const image = { multipart: { name: 'contract.png', content: 'not really a picture' } };
  const upload = expectStatus(await call('POST', '/upload/image', { as: 'attendee', ...image }), 200, 'upload');
  await sweep('POST', '/upload/image', image);
  await call('POST', '/upload/image', { as: 'attendee', multipart: { name: 'notes.txt', content: 'text' } });
  const stored = { params: { filepath: upload.json.url.replace(/^\/uploads\//, '') } };
  await sweep('GET', '/uploads/{filepath}', stored);
  await sweep('HEAD', '/uploads/{filepath}', stored);
  await call('GET', '/uploads/{filepath}', { params: { filepath: 'no-such-file.png' } });

  // The API description pages.
  for (const any of ['openapi.json', 'doc.json', 'index.html', 'swagger-ui.css', 'swagger-ui-bundle.js',
    'favicon-32x32.png', 'nothing.json']) {
    await call('GET', '/swagger/{any}', { params: { any } });
  }

  // Deletions last.
  await sweep('DELETE', '/categories/{id}', cat);
  await sweep('DELETE', '/events/{id}', { params: { id: idOf(other) } });
}

// ---- coverage of the document ------------------------------------------------------

const METHODS = ['get', 'head', 'post', 'put', 'delete', 'patch', 'options'];

function checkCoverage() {
  const gaps = [];
  for (const [template, item] of Object.entries(document.paths)) {
    for (const method of METHODS.filter((m) => item[m])) {
      const op = item[method];
      const key = `${method.toUpperCase()} ${template}`;
      const calls = seen.get(key) || [];
      if (calls.length === 0) {
        gaps.push(`${key} was not called`);
        continue;
      }
      const documented = Object.keys(op.responses);
      const success = documented.filter((s) => s.startsWith('2'));
      if (success.length && !calls.some((c) => String(c.status).startsWith('2'))) {
        gaps.push(`${key} never answered 2xx (${calls.map((c) => `${c.as}: ${c.status}`).join(', ')})`);
      }
      if ((op.security || []).length && !calls.some((c) => c.as === 'none' && c.status === 401)) {
        gaps.push(`${key} was not refused without a token`);
      }
    }
  }
  for (const key of seen.keys()) {
    const [method, template] = key.split(' ');
    if (!document.paths[template]?.[method.toLowerCase()]) gaps.push(`${key} was called but is not described`);
  }
  return gaps;
}

try {
  proxy = await startProxy();
  await drive();
} catch (e) {
  console.log(`FAIL set-up: ${e.message}`);
  results.push(false);
} finally {
  proxy?.child.kill();
}
for (const gap of checkCoverage()) {
  console.log(`FAIL coverage: ${gap}`);
  results.push(false);
}
const failed = results.filter((ok) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && results.length > 0 ? 0 : 1);
