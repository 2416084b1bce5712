// The library's client engine on its HTTP client transport against the official MCP TypeScript
// SDK server, used as a black box through its public API: a stateful Streamable HTTP server on
// 127.0.0.1 whose tool the client program lists and calls; then the same with events stored and
// the tool call's reply stream cut by the listener after its first event.
//
// node sdk_server.mjs <client program> <node tools folder>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';

const [clientProgram, nodeTools] = process.argv.slice(2).map((given) => path.resolve(given));
const sdk = createRequire(path.join(nodeTools, 'package.json'));
const { McpServer } = sdk('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = sdk('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { isInitializeRequest } = sdk('@modelcontextprotocol/sdk/types.js');

// Events kept per stream so that a cut stream can be replayed after the id its client last saw.
class MemoryEventStore {
  constructor() {
    this.events = [];
  }
  async storeEvent(streamId, message) {
    const eventId = `${streamId}_${this.events.length}`;
    this.events.push({ eventId, streamId, message });
    return eventId;
  }
  async getStreamIdForEventId(eventId) {
    return this.events.find((event) => event.eventId === eventId)?.streamId;
  }
  async replayEventsAfter(lastEventId, { send }) {
    const at = this.events.findIndex((event) => event.eventId === lastEventId);
    if (at < 0) throw new Error(`unknown event ${lastEventId}`);
    const { streamId } = this.events[at];
    for (const event of this.events.slice(at + 1)) {
      if (event.streamId === streamId && event.message && Object.keys(event.message).length > 0) {
        await send(event.eventId, event.message);
      }
    }
    return streamId;
  }
}

function startPeer({ storeEvents, cutToolCallReply }) {
  const calls = [];
  const resumedFrom = [];
  const transports = new Map();
  let cut;
  const replyCut = new Promise((resolve) => { cut = resolve; });

  function makeServer() {
    const server = new McpServer({ name: 'sdk-peer', version: '1.0.0' });
    server.tool('greet', 'Says hello', async () => {
      calls.push('greet');
      // The answer comes only once its stream is gone, so only a resumed stream can carry it.
      if (cutToolCallReply) await replyCut;
      return { content: [{ type: 'text', text: 'hello from the peer' }] };
    });
    return server;
  }

  // Ends the connection once the reply's first event is written: the stream ends short.
  function cutAfterFirstEvent(response) {
    const write = response.write.bind(response);
    response.write = (chunk, ...rest) => {
      const written = write(chunk, ...rest);
      if (Buffer.from(chunk).toString('utf8').includes('id:')) {
        response.write = () => true;
        response.socket.end();
        cut();
      }
      return written;
    };
  }

  const httpServer = http.createServer(async (request, response) => {
    try {
      const sessionId = request.headers['mcp-session-id'];
      const body = request.method === 'POST' ? await readBody(request) : undefined;
      let transport = sessionId ? transports.get(sessionId) : undefined;
      if (!transport && request.method === 'POST' && isInitializeRequest(body)) {
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => crypto.randomUUID(),
          onsessioninitialized: (id) => transports.set(id, transport),
          ...(storeEvents ? { eventStore: new MemoryEventStore() } : {}),
        });
        await makeServer().connect(transport);
      }
      if (!transport) {
        response.writeHead(404).end();
        return;
      }
      if (request.method === 'GET' && request.headers['last-event-id']) resumedFrom.push(request.headers['last-event-id']);
      if (cutToolCallReply && body?.method === 'tools/call') cutAfterFirstEvent(response);
      await transport.handleRequest(request, response, body);
    } catch (error) {
      if (!response.headersSent) response.writeHead(500);
      response.end(String(error));
    }
  });

  return {
    calls,
    resumedFrom,
    async listen() {
      await new Promise((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
      return `http://127.0.0.1:${httpServer.address().port}/mcp`;
    },
    async close() {
      for (const transport of transports.values()) await transport.close();
      httpServer.closeAllConnections();
      await new Promise((resolve) => httpServer.close(resolve));
    },
  };
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : undefined;
}

function runClient(url) {
  return new Promise((resolve) => {
    const child = spawn(clientProgram, [url], {
      env: { ...process.env, MCP_CONFORMANCE_SCENARIO: 'tools_call' },
      stdio: ['ignore', 'inherit', 'pipe'],
    });
    let errors = '';
    child.stderr.on('data', (chunk) => { errors += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, errors });
    });
  });
}

test('the library client lists and calls the SDK server tool', async () => {
  const peer = startPeer({ storeEvents: false, cutToolCallReply: false });
  try {
    const { code, errors } = await runClient(await peer.listen());
    assert.equal(code, 0, errors);
    assert.deepEqual(peer.calls, ['greet']);
  } finally {
    await peer.close();
  }
});

test('a tool call whose reply stream is cut after its first event is resumed and answered', async () => {
  const peer = startPeer({ storeEvents: true, cutToolCallReply: true });
  try {
    const { code, errors } = await runClient(await peer.listen());
    assert.equal(code, 0, errors);
    assert.deepEqual(peer.calls, ['greet']);
    assert.equal(peer.resumedFrom.length > 0, true, 'no stream was resumed with Last-Event-ID');
  } finally {
    await peer.close();
  }
});
