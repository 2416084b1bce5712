// One request_signature over Streamable HTTP with the pinned TypeScript SDK client, through a fetch
// that gives up when an answer's headers take longer than two seconds (as AI clients' HTTP layers
// do after a minute). Prints the call's result as JSON.
//
// node sdk_waiting_call.mjs <node tools folder> <endpoint> <token>
import { createRequire } from 'node:module';
import path from 'node:path';

const [nodeTools, endpoint, token] = process.argv.slice(2);
const sdk = createRequire(path.join(path.resolve(nodeTools), 'package.json'));
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = sdk('@modelcontextprotocol/sdk/client/streamableHttp.js');

const kHeadersTimeout = 2000;

function fetchWithHeadersTimeout(url, init = {}) {
  const controller = new AbortController();
  init.signal?.addEventListener('abort', () => controller.abort(init.signal.reason));
  const timer = setTimeout(() => controller.abort(new Error('headers timeout')), kHeadersTimeout);
  // fetch settles once the headers are in; the body may take as long as it takes.
  return fetch(url, { ...init, signal: controller.signal }).finally(() => clearTimeout(timer));
}

const client = new Client({ name: 'waiting', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(endpoint), {
  fetch: fetchWithHeadersTimeout,
  requestInit: { headers: { Authorization: `Bearer ${token}`, 'X-Inkwarden-Client': 'Waiting' } },
}));
let progress = 0;
const result = await client.callTool({ name: 'request_signature', arguments: { reason: 'A long think' } }, undefined,
  { timeout: 120000, onprogress: () => { progress += 1; } });
process.stdout.write(JSON.stringify({ result, progress }) + '\n');
await client.close();
