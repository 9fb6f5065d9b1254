// The MCP tool server as a real MCP client sees it: the SDK's Client over
// its StdioClientTransport, which starts the bridge script as an AI tool
// does. It runs in a network namespace of its own (the fixed port 56789).
//
// 1. The program with 127.0.0.1:56789 already bound: the failed bind is
//    logged as an error, and the bridge answers each request with why it
//    cannot connect.
// 2. `kelvora-server --standalone-server --mcp-with-ke-server` with the demo
//    Corvane: unknown methods get -32601; arguments that do not match the
//    tool's inputSchema (types, required ones, unknown tools, no params) get
//    -32602 and run nothing; every Class:Function and Class.member named by
//    the tool descriptions (and by the answer that asks for a client_id) is
//    in the program's Lua documentation; answers still owed when the client
//    closes early still arrive; a wrong token is answered with the reason;
//    the bridge the server launched is reaped.
//
// Usage: node mcp_protocol.mjs <sdk prefix> <kelvora-server> <bridge> <demo Corvane> <work folder>
// Prints "mcp protocol: N passed, M failed".

import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { cpSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

const [sdkPrefix, serverProgram, bridge, demo, work] = process.argv.slice(2).map((a) => path.resolve(a));
const require = createRequire(path.join(sdkPrefix, "package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const { McpError, ResultSchema } = require("@modelcontextprotocol/sdk/types.js");

let passed = 0;
let failed = 0;
function check(name, condition, detail = "") {
  if (condition) passed += 1;
  else {
    failed += 1;
    console.log(`FAIL ${name} ${typeof detail === "string" ? detail : JSON.stringify(detail)}`.slice(0, 3000));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(condition, seconds) {
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    const value = condition();
    if (value) return value;
    await sleep(100);
  }
  return null;
}

const userData = (root) => path.join(root, "xdg", "Kelvora", "Kelvora Studio", "UserData");
const logOf = (root) => {
  try {
    return readFileSync(path.join(root, "server.out"), "latin1");
  } catch {
    return "";
  }
};

function startServer(root) {
  mkdirSync(root, { recursive: true });
  const corvane = path.join(userData(root), "Corvane-Server", "Corvane");
  cpSync(demo, corvane, { recursive: true });
  const out = openSync(path.join(root, "server.out"), "w");
  const env = { ...process.env, XDG_DATA_HOME: path.join(root, "xdg"), ASAN_OPTIONS: "detect_leaks=0" };
  return spawn(serverProgram, ["--windowless", "1", "--force-stdout-logsink", "1", "--standalone-server",
                               "--mcp-with-ke-server"], { cwd: root, env, stdio: ["ignore", out, out] });
}

async function stopServer(server) {
  if (server.exitCode !== null) return server.exitCode;
  const exited = new Promise((resolve) => server.once("exit", (code) => resolve(code)));
  server.kill("SIGTERM");
  const code = await Promise.race([exited, sleep(60000).then(() => null)]);
  if (code === null) server.kill("SIGKILL");
  return code;
}

function transportFor(root, extraArgs = []) {
  return new StdioClientTransport({
    command: "python3",
    args: [bridge, ...extraArgs],
    env: { ...process.env, XDG_DATA_HOME: path.join(root, "xdg") },
    stderr: "pipe",
  });
}

async function connectClient(root) {
  const client = new Client({ name: "kelvora-protocol-test", version: "1.0.0" });
  await client.connect(transportFor(root));
  return client;
}

// The error a call ends with (null when it succeeded).
async function errorOf(promise) {
  try {
    await promise;
    return null;
  } catch (error) {
    return error;
  }
}

const RUNNING = "Fully started";
const textOf = (result) => result?.content?.[0]?.text;

// Children of the process by /proc, with their state letters.
function childStates(pid) {
  const states = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "latin1");
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(fields[1]) === pid) states.push(fields[0]);
  }
  return states;
}

async function protocolCases(root) {
  const server = startServer(root);
  let client = null;
  try {
    const ready = await waitFor(() => logOf(root).includes("McpSocketServer: listening on 127.0.0.1:56789"), 60);
    check("the server's MCP listener starts", ready, logOf(root).slice(-3000));
    if (!ready) return;

    // The bridge it launched on its own has no input and ends at once; the
    // server reaps it.
    await waitFor(() => logOf(root).includes("LaunchProcess: python3"), 10);
    const reaped = await waitFor(() => childStates(server.pid).length === 0, 10);
    check("the bridge the server launched does not stay a zombie", reaped, childStates(server.pid));

    client = await connectClient(root);
    const { tools } = await client.listTools();
    check("tools/list lists the five tools", tools.length === 5, tools.map((t) => t.name));
    // Lua runs once the server has loaded its Corvane.
    let status = "";
    for (const until = Date.now() + 60000; Date.now() < until && !status.includes(RUNNING); await sleep(100))
      status = textOf(await client.callTool({ name: "get_app_status", arguments: {} })) ?? "";
    check("the server is running", status.includes(RUNNING), status);

    const fine = await client.callTool({ name: "run_lua_on_server", arguments: { code: "return 6*7" } });
    check("a valid call runs", textOf(fine) === '{"result":["42"],"print":[],"error":[]}' && !fine.isError, fine);

    const anyResult = ResultSchema;
    for (const method of ["resources/list", "bogus/method"]) {
      const error = await errorOf(client.request({ method, params: {} }, anyResult));
      check(`${method} is an unknown method`, error instanceof McpError && error.code === -32601 &&
            error.message.includes(`Method not found: ${method}`), String(error));
    }

    // Each would have run (or been ignored) before.
    const invalid = [
      ["code of another type", "run_lua_on_server", { code: 12345 }, "'code' of run_lua_on_server must be a string"],
      ["code missing", "run_lua_on_server", {}, "run_lua_on_server needs the argument 'code'"],
      ["client_id of another type", "run_lua_on_client", { code: "error('ran')", client_id: "abc" },
       "'client_id' of run_lua_on_client must be an integer"],
      ["client_id with a fraction", "run_lua_on_client", { code: "error('ran')", client_id: 1.5 },
       "'client_id' of run_lua_on_client must be an integer"],
      ["jpg_quality of another type", "capture_screenshot", { jpg_quality: "high", camera_pos_x: 0 },
       "'jpg_quality' of capture_screenshot must be an integer"],
      ["a number as text", "capture_screenshot", { target_object_id: "00112233445566778899aabbccddeeff",
                                                   target_distance: "5" },
       "'target_distance' of capture_screenshot must be a number"],
      ["an unknown tool", "fly", {}, "Unknown tool: fly"],
    ];
    for (const [what, name, args, text] of invalid) {
      const error = await errorOf(client.callTool({ name, arguments: args }));
      check(`${what} is invalid params`, error instanceof McpError && error.code === -32602 &&
            error.message.includes(text), String(error));
    }
    const noParams = await errorOf(client.request({ method: "tools/call" }, anyResult));
    check("tools/call without params is invalid params", noParams instanceof McpError && noParams.code === -32602 &&
          noParams.message.includes("tools/call needs params with the tool's name"), String(noParams));
    const errors = await client.callTool({ name: "get_lua_errors", arguments: {} });
    check("nothing of the refused calls ran", !textOf(errors)?.includes("ran"), errors);

    // Every Class:Function and Class.member that the descriptions name.
    const missingClientId = await client.callTool({ name: "run_lua_on_client", arguments: { code: "return 1" } });
    const texts = [textOf(missingClientId)];
    for (const tool of tools) {
      texts.push(tool.description);
      for (const property of Object.values(tool.inputSchema.properties ?? {})) texts.push(property.description);
    }
    const named = new Set();
    for (const text of texts) for (const m of text.matchAll(/\b([A-Z][A-Za-z0-9_]*)[:.]([A-Za-z_][A-Za-z0-9_]*)/g))
      named.add(`${m[1]} ${m[2]}`);
    check("the descriptions name Lua functions", named.size > 0, texts);
    const lookup = "local classes = KE:GetKELuaBindings().Classes " +
      "local function has(c, n) local e = classes[c] if not e then return false end " +
      "for _, f in ipairs(e.functions) do if f.name == n then return true end end " +
      "for _, p in ipairs(e.properties) do if p.name == n then return true end end return false end ";
    for (const entry of named) {
      const [klass, member] = entry.split(" ");
      const found = await client.callTool({ name: "run_lua_on_server",
                                            arguments: { code: `${lookup} return has('${klass}', '${member}')` } });
      check(`${klass}:${member} is in the Lua API`, textOf(found) === '{"result":["true"],"print":[],"error":[]}',
            textOf(found));
    }

    // Calls that take frames are still owed when the client closes its end.
    const slow = "local n = 0 for i = 1, 2000000 do n = n + i end return 'done'";
    const owed = [1, 2, 3].map(() => client.callTool({ name: "run_lua_on_server", arguments: { code: slow } }));
    await client.close();
    client = null;
    const answers = await Promise.allSettled(owed);
    check("answers still owed at the end of input are delivered",
          answers.every((a) => a.status === "fulfilled" && textOf(a.value)?.includes("done")),
          answers.map((a) => a.reason?.message ?? textOf(a.value)));

    // A wrong token: the request is answered with the listener's reason.
    const wrongToken = path.join(root, "wrong_token");
    writeFileSync(wrongToken, "0".repeat(32) + "\n");
    const stranger = new Client({ name: "kelvora-protocol-test", version: "1.0.0" });
    const refused = await errorOf(stranger.connect(transportFor(root, ["--token-file", wrongToken])));
    check("a wrong token is answered with the reason", refused instanceof McpError &&
          refused.message.includes("Wrong token"), String(refused));
    await stranger.close();
    check("the listener logs the refusal",
          await waitFor(() => logOf(root).includes("McpSocketServer: refused a peer whose first line was not the token"), 5),
          logOf(root).slice(-2000));
  } finally {
    if (client) await client.close();
    check("the server exits 0", (await stopServer(server)) === 0, logOf(root).slice(-2000));
  }
}

// Holds 127.0.0.1:56789 bound but not listening: the program cannot bind it
// and nothing accepts a connection there.
function holdPort() {
  const holder = spawn("python3", ["-c", "import socket, sys\n" +
    "s = socket.socket()\ns.bind(('127.0.0.1', 56789))\nprint('bound', flush=True)\nsys.stdin.read()"],
    { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve) => holder.stdout.once("data", () => resolve(holder)));
}

async function portTaken(root) {
  const holder = await holdPort();
  const server = startServer(root);
  try {
    const logged = await waitFor(() => /\[error\].*McpSocketServer: bind\(\) on port 56789 failed/i.test(logOf(root)) &&
                                       /\[error\].*MCP: no listener on 127\.0\.0\.1:56789/i.test(logOf(root)), 60);
    check("the failed bind is logged as an error", logged, logOf(root).slice(-3000));

    // Each request gets its own answer with the reason.
    const transport = transportFor(root);
    const received = [];
    transport.onmessage = (message) => received.push(message);
    await transport.start();
    for (const id of [1, 2]) await transport.send({ jsonrpc: "2.0", id, method: "tools/list", params: {} });
    await waitFor(() => received.length >= 2, 10);
    await transport.close();
    check("each request is answered with why the bridge cannot connect",
          received.length === 2 && received.every((m, i) => m.id === i + 1 && m.error?.code === -32603 &&
                                                  m.error.message.includes("not reachable on 127.0.0.1:56789") &&
                                                  m.error.message.includes("Connection refused")), received);
    check("the program runs on", server.exitCode === null, logOf(root).slice(-2000));
  } finally {
    check("the program with no MCP listener exits 0", (await stopServer(server)) === 0, logOf(root).slice(-2000));
    holder.stdin.end();
  }
}

rmSync(work, { recursive: true, force: true });
// The port first: once connections to it have closed, their TIME_WAIT
// would keep the holder from binding it.
await portTaken(path.join(work, "port-taken"));
await protocolCases(path.join(work, "protocol"));
console.log(`mcp protocol: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
