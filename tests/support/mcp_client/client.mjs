// Drives an MCP server over standard input and output with the official MCP TypeScript SDK's
// client, for the black-box tests.
//
//   node client.mjs SCENARIO.json
//
// SCENARIO: {"command": [program, arg...], "elicitation": null | {"action": ..., "content": ...},
//            "steps": [step, ...]}
// A step is one of
//   {"op": "list"}                                       tools/list
//   {"op": "call", "name": ..., "arguments": {...},      tools/call, with progress when "progress"
//    "progress": true, "cancel_after_progress": N}       is set; cancelled once N progress
//                                                        notifications have arrived
//   {"op": "request", "method": ..., "params": {...}}    any other request
// The server's environment is this process's. Prints one JSON object on standard output:
// {"server": serverInfo, "results": [per step: {"result": ...} or {"error": {code, message}},
//  with "progress": [...] for calls that asked for it], "elicitations": [params, ...],
//  "stderr": the server's standard error}.
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { CallToolResultSchema, ElicitRequestSchema, ResultSchema } from "@modelcontextprotocol/sdk/types.js";

const scenario = JSON.parse(readFileSync(process.argv[2], "utf8"));
const [command, ...args] = scenario.command;
const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "pipe" });
let stderr = "";
transport.stderr?.on("data", (chunk) => { stderr += chunk.toString("utf8"); });

const capabilities = scenario.elicitation ? { elicitation: {} } : {};
const client = new Client({ name: "tapwright-e2e", version: "1.0.0" }, { capabilities });
const elicitations = [];
if (scenario.elicitation) {
  client.setRequestHandler(ElicitRequestSchema, async (request) => {
    elicitations.push(request.params);
    return scenario.elicitation;
  });
}

const failure = (error) => ({ error: { code: error.code ?? null, message: String(error.message ?? error) } });
await client.connect(transport);
const results = [];
for (const step of scenario.steps) {
  try {
    if (step.op === "list") {
      results.push({ result: await client.listTools() });
    } else if (step.op === "call") {
      const progress = [];
      const controller = new AbortController();
      const options = { timeout: 600000, signal: controller.signal };
      if (step.progress) {
        options.onprogress = (p) => {
          progress.push(p);
          if (step.cancel_after_progress && progress.length >= step.cancel_after_progress) {
            controller.abort("the test cancels the call");
          }
        };
      }
      try {
        const result = await client.callTool({ name: step.name, arguments: step.arguments ?? {} },
                                             CallToolResultSchema, options);
        results.push({ result, progress });
      } catch (error) {
        results.push({ ...failure(error), progress });
      }
    } else if (step.op === "request") {
      results.push({ result: await client.request({ method: step.method, params: step.params ?? {} }, ResultSchema) });
    }
  } catch (error) {
    results.push(failure(error));
  }
}
const server = client.getServerVersion();
await client.close();
process.stdout.write(JSON.stringify({ server, results, elicitations, stderr }) + "\n");
