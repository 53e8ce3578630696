// An MCP client of the official SDK reaching one server through the hub over
// Streamable HTTP with the bearer header. Prints one JSON line of results.
//   node everything_client.mjs <node_modules folder> <url> <token> <mode>
// mode "basic": initialize, tools/list, echo; mode "slow": one long call.
import path from "node:path";
import { pathToFileURL } from "node:url";

const [modules, url, token, mode] = process.argv.slice(2);
const sdk = (p) => import(pathToFileURL(path.join(modules, "@modelcontextprotocol/sdk/dist/esm", p)).href);
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "hub-test", version: "1" });
await client.connect(transport);
const out = { server: client.getServerVersion()?.name ?? null };
if (mode === "basic") {
  const tools = await client.listTools();
  out.tools = tools.tools.map((t) => t.name);
  const echo = await client.callTool({ name: "echo", arguments: { message: "hello hub" } });
  out.echo = echo.content?.[0]?.text ?? null;
} else {
  const r = await client.callTool(
    { name: "trigger-long-running-operation", arguments: { duration: 4, steps: 2 } },
    undefined,
    { timeout: 120000 },
  );
  out.slow = !r.isError;
}
await client.close();
process.stdout.write(JSON.stringify(out) + "\n");
