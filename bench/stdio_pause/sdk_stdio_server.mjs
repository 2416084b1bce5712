// The pinned TypeScript SDK's server over stdio, as a black box: the peer the library's stdio
// server is measured against.
//
// node sdk_stdio_server.mjs <node tools folder>
import { createRequire } from 'node:module';
import path from 'node:path';

const sdk = createRequire(path.join(path.resolve(process.argv[2]), 'package.json'));
const { McpServer } = sdk('@modelcontextprotocol/sdk/server/mcp.js');
const { StdioServerTransport } = sdk('@modelcontextprotocol/sdk/server/stdio.js');

const server = new McpServer({ name: 'bench-sdk-stdio-server', version: '1.0.0' });
await server.connect(new StdioServerTransport());
