// The official MCP TypeScript SDK client, used as a black box through its public API, against a
// server built on the library over stdio: it lists the server's tools, one of them without a
// description, and calls both.
//
// node sdk_client_library_server.mjs <server program> <node tools folder>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const [serverProgram, nodeTools] = process.argv.slice(2).map((given) => path.resolve(given));
const sdk = createRequire(path.join(nodeTools, 'package.json'));
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');

test('the SDK client lists and calls tools with and without a description', async () => {
  const transport = new StdioClientTransport({ command: serverProgram, args: [], stderr: 'pipe' });
  const client = new Client({ name: 'sdk-interop', version: '1.0.0' });
  await client.connect(transport);
  try {
    const { tools } = await client.listTools();
    const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
    assert.deepEqual(Object.keys(byName).sort(), ['bare', 'described']);
    assert.equal(byName.described.description, 'Says what it does');
    assert.equal('description' in byName.bare, false);
    for (const name of ['bare', 'described']) {
      const result = await client.callTool({ name, arguments: {} });
      assert.deepEqual(result.content, [{ type: 'text', text: `called ${name}` }]);
    }
  } finally {
    await client.close();
  }
});
