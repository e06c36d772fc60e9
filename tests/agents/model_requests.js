// Checks the model requests that the stand-in provider logged: at least one
// must carry the agent prompt (the output of `tolvy prime`, trimmed) whole.
//   node model_requests.js system       LOG PROMPT   in a system message
//   node model_requests.js conversation LOG PROMPT   in a message that is not the system's
//   node model_requests.js any          LOG PROMPT   in any message or the top-level system
"use strict";
const fs = require("fs");

const [where, log, promptFile] = process.argv.slice(2);
const prompt = fs.readFileSync(promptFile, "utf8").trim();
const place = { system: "a system message", conversation: "a message that is not the system's", any: "any message" }[where];
if (!place) {
  console.error(`FAIL: unknown place ${where}`);
  process.exit(2);
}

const texts = (content) => {
  if (typeof content === "string") return [content];
  if (!Array.isArray(content)) return [];
  return content.map((part) => (part && typeof part.text === "string" ? part.text : ""));
};

const requests = fs.readFileSync(log, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
const models = requests.filter((r) => r.method === "POST" && /\/(chat\/completions|messages)$/.test(r.url.split("?")[0]));
if (models.length === 0) {
  console.error(`FAIL: no model request reached the stand-in provider (requests: ${requests.map((r) => r.url)})`);
  process.exit(1);
}
const carrying = models.filter((r) => {
  const body = JSON.parse(r.body);
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const chosen = where === "any" ? [...messages, { content: body.system }]
    : messages.filter((m) => (m.role === "system") === (where === "system"));
  return chosen.some((m) => texts(m.content).some((t) => t.includes(prompt)));
});
if (carrying.length === 0) {
  console.error(`FAIL: none of ${models.length} model requests carries the agent prompt in ${place}`);
  console.error(`first request: ${models[0].body.slice(0, 4000)}`);
  process.exit(1);
}
console.log(`${carrying.length} of ${models.length} model requests carry the agent prompt in ${place}`);
