// A stand-in model provider on loopback for the agent-client test: it answers
// OpenAI-style chat completions (/v1/chat/completions) and Anthropic-style
// messages (/v1/messages) with a one-word reply, streamed or not as asked, and
// appends every request body as one JSON line to the file named by its first
// argument. It prints its port on standard output once it listens.
// With a second argument, a model name, the first answer for that model
// claims to have used 10^6 prompt tokens, so that the client finds its
// context full and compacts it; every other answer claims one token.
"use strict";
const fs = require("fs");
const http = require("http");

const log = process.argv[2];
let overflowModel = process.argv[3];
const reply = "ok";

function promptTokens(model) {
  if (overflowModel === undefined || model !== overflowModel) return 1;
  overflowModel = undefined;
  return 1000000;
}

function openAI(body, res) {
  const id = "chatcmpl-stub";
  const created = Math.floor(Date.now() / 1000);
  const model = body.model || "stub";
  const usage = { prompt_tokens: promptTokens(model), completion_tokens: 1 };
  usage.total_tokens = usage.prompt_tokens + 1;
  if (!body.stream) {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({
      id, object: "chat.completion", created, model,
      choices: [{ index: 0, message: { role: "assistant", content: reply }, finish_reason: "stop" }],
      usage,
    }));
    return;
  }
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const chunk = (delta, finish) => ({
    id, object: "chat.completion.chunk", created, model,
    choices: [{ index: 0, delta, finish_reason: finish }],
  });
  res.write(`data: ${JSON.stringify(chunk({ role: "assistant", content: reply }, null))}\n\n`);
  const last = chunk({}, "stop");
  last.usage = usage;
  res.write(`data: ${JSON.stringify(last)}\n\n`);
  res.end("data: [DONE]\n\n");
}

function anthropic(body, res) {
  const message = {
    id: "msg_stub", type: "message", role: "assistant", model: body.model || "stub",
    content: [], stop_reason: null, stop_sequence: null,
    usage: { input_tokens: 1, output_tokens: 1 },
  };
  if (!body.stream) {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ ...message, content: [{ type: "text", text: reply }], stop_reason: "end_turn" }));
    return;
  }
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  const send = (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify({ type: event, ...data })}\n\n`);
  send("message_start", { message });
  send("content_block_start", { index: 0, content_block: { type: "text", text: "" } });
  send("content_block_delta", { index: 0, delta: { type: "text_delta", text: reply } });
  send("content_block_stop", { index: 0 });
  send("message_delta", { delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 1 } });
  send("message_stop", {});
  res.end();
}

const server = http.createServer((req, res) => {
  const parts = [];
  req.on("data", (d) => parts.push(d));
  req.on("end", () => {
    const text = Buffer.concat(parts).toString("utf8");
    fs.appendFileSync(log, JSON.stringify({ method: req.method, url: req.url, body: text }) + "\n");
    let body = {};
    try { body = text ? JSON.parse(text) : {}; } catch { /* answered below all the same */ }
    const path = req.url.split("?")[0];
    if (req.method === "POST" && path.endsWith("/chat/completions")) return openAI(body, res);
    if (req.method === "POST" && path.endsWith("/messages")) return anthropic(body, res);
    res.writeHead(404, { "content-type": "application/json" });
    res.end(JSON.stringify({ error: { type: "not_found", message: `no ${req.method} ${path} here` } }));
  });
});
server.listen(0, "127.0.0.1", () => process.stdout.write(`${server.address().port}\n`));
