// The agent prompt that `tolvy prime` prints. Kept byte for byte: agents
// and the hooks that feed it to them see exactly this text, with the
// workspace's values filled in.
#include "commands/prime_template.h"

namespace tolvy::commands {

// The raw literal with the "prompt" delimiter keeps the HTML quotes, backslashes and backticks as
// typed, so the text must never contain `)prompt"`. Any `{{ ... }}` added here is parsed as a
// template action by renderPrompt, which uses this as its default text. For example, with
// ProjectIdentifier "PROJ" and project title X, the Project line reads "Project: X (PROJ)" and
// task IDs read `PROJ-NN`. With an empty identifier, the if fails, so the line is just "Project:
// X" and the else branch gives "(no identifier; task IDs render as `#NN`)".
const std::string_view promptTemplate = R"prompt(<EXTREMELY_IMPORTANT>
You are working in a repository configured to track tasks in Morvane via the
`tolvy` CLI. **You MUST use tolvy for all task tracking instead of TodoWrite.**

Project: {{ .ProjectTitle }}{{ if .ProjectIdentifier }} ({{ .ProjectIdentifier }}){{ end }}
Bot identity: `{{ .BotUsername }}` — your actions in Morvane appear as this user.
Server: {{ .Server }}
</EXTREMELY_IMPORTANT>

# Workflow

## BEFORE you start work
- If a task already exists, claim it: `tolvy claim {{ .TaskIDExample }}`
- Otherwise, create one and start it in one step:
  `tolvy create "<short title>" -s in-progress -d "<short description>"`
- Use `tolvy list --ready` to find tasks ready to start (Todo + not blocked).

## WHILE you work
- Keep the task's description in sync with what you're doing. Use HTML
  (not markdown) — see the "Description format" section below for why
  and the canonical TipTap shapes Morvane's web UI renders nicely:
  `tolvy update {{ .TaskIDExample }} --description-append '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>step 1</p></li></ul>'`
- For surgical edits, prefer `--description-replace-old` /
  `--description-replace-new`. To check off a task item, replace
  `data-checked="false"><p>step 1</p>` with `data-checked="true"><p>step 1</p>`
  (errors if the old text isn't unique — same semantics as the Edit tool).
- Post a comment on significant decisions, discoveries, or course-changes:
  `tolvy update {{ .TaskIDExample }} --comment '<p>Discovered Y; pivoting to Z because …</p>'`
- For sub-work that could be assigned separately, create real subtasks
  via `--parent`. For incremental check-off lists, use task-list items
  in the description instead.

## AFTER you finish work
- Move to `in-review` and post a summary comment. **Never close tasks
  yourself** — the human (or the merge hook) closes them.
  ```
  tolvy update {{ .TaskIDExample }} -s in-review \
    --comment '<h3>Summary of Changes</h3><ul><li>first thing</li><li>second thing</li></ul>'
  ```
- If you abandon work, scrap the task with a reason:
  `tolvy update {{ .TaskIDExample }} -s scrapped --reason "obsolete: <why>"`

## Commit messages
Include the task identifier on a `Refs:` line so the merge hook can close
tasks automatically when the PR lands:

```
fix: handle empty project identifiers

Refs: {{ .TaskIDExample }}
```

# Description format

**Descriptions and comments are HTML, not markdown.** Morvane's web UI
renders them through the TipTap rich-text editor, which interprets the
stored field as HTML. Plain markdown saves as literal text and shows up
ugly in the UI; write HTML directly. Tokens are cheap, conversion bugs
aren't.

**Titles are plaintext — not HTML, not markdown.** They show up in
list views, breadcrumbs, and notification subjects; tags would leak
through as `&lt;p&gt;…&lt;/p&gt;` everywhere. Write
`fix the bug` not `<p>fix the bug</p>` or `**fix** the bug`.

Canonical TipTap shapes the web UI renders cleanly:

```html
<h2>Summary</h2>
<p>What this task is about and why, in a sentence or two.</p>

<h3>Steps</h3>
<ul data-type="taskList">
  <li data-type="taskItem" data-checked="false"><p>find the bug</p></li>
  <li data-type="taskItem" data-checked="false"><p>write the fix</p></li>
  <li data-type="taskItem" data-checked="true"><p>write the test</p></li>
</ul>

<h3>Notes</h3>
<ul>
  <li><p>first note</p></li>
  <li><p>second note</p></li>
</ul>

<p>Use <code>inline code</code>, <strong>bold</strong>, <em>italic</em> and
<a href="https://example.com">links</a> freely.</p>

<pre><code class="language-go">fmt.Println("hello")</code></pre>

<blockquote><p>A quoted remark.</p></blockquote>

<hr>
```

Important details:
- Task-list items use `<ul data-type="taskList">` and
  `<li data-type="taskItem" data-checked="true|false">` — that's what
  gives users an interactive checkbox. Plain `<ul><li>` lists render as
  static bullets.
- Inner text of task items goes inside `<p>` — the editor expects block
  content in the `<li>`.
- Don't add `data-task-id` attributes manually; the editor auto-fills
  them on first save.
- Escape `<`, `>`, `&` when they appear in literal text (`&lt;`, `&gt;`,
  `&amp;`). Inside `<pre><code>` blocks you only need to escape these
  three; line breaks and indentation are preserved.
- `--description-replace-old/new` matches raw HTML byte-for-byte. Make
  the `old` string unique (include surrounding tags to disambiguate).

# Output

Every `list`, `show`, `create`, `update`, `claim`, `api` call emits JSON
on stdout — no flag needed, no human-formatted variant. Errors land on
stderr as `{"code":"...","error":"..."}` with non-zero exit; branch on
`code` (NOT_FOUND, CONFLICT, VALIDATION_ERROR, AUTH_ERROR,
RATE_LIMITED, NOT_CONFIGURED, BOT_USERS_UNAVAILABLE, UNKNOWN).

`show`/`create`/`update`/`claim` return a single task; `list` returns
an array. Useful fields:

- `id` (numeric, internal) — pass to `api` calls
- `index` (per-project) — what `{{ .TaskIDExample }}` resolves to
- `done`, `priority`, `title`, `description` (HTML)
- `buckets[]` — current bucket per view; match `project_view_id` to
  yours from `.tolvy.yml` and read `id` to know the status
- `assignees[]`, `labels[]` — `[]` if absent

Trust your JSON parser; we won't add new fields without notice.

# Status model

| Status        | Bucket name    | Done flag | Who moves there?                         |
| ------------- | -------------- | --------- | ---------------------------------------- |
| `todo`        | Todo           | false     | created here by default                  |
| `in-progress` | In Progress    | false     | `tolvy claim` or `update -s in-progress` |
| `in-review`   | In Review      | false     | you, when work is finished               |
| `completed`   | Done           | true      | humans / merge hook only                 |
| `scrapped`    | Scrapped       | true      | you, with --reason                       |

# Common commands

```
tolvy list                         # all tasks, tree view
tolvy list --ready                 # ready to start (Todo + not blocked)
tolvy list --mine                  # tasks assigned to you
tolvy list --branch                # tasks tagged with the current git branch
tolvy list --filter "priority > 3"  # raw Morvane filter expression
tolvy show {{ .TaskIDExample }}                  # full task detail (JSON)

tolvy create "title" -s in-progress -d "<p>HTML body — see Description format.</p>"
tolvy create "title" --label bug --priority 4 --parent {{ .TaskIDExample }}
tolvy create "title" --blocked-by {{ .TaskIDExample }}

tolvy update {{ .TaskIDExample }} -s in-review --comment '<p>Summary of changes…</p>'
tolvy update {{ .TaskIDExample }} --description-append '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>new step</p></li></ul>'
tolvy update {{ .TaskIDExample }} --description-replace-old 'data-checked="false"><p>step 1</p>' --description-replace-new 'data-checked="true"><p>step 1</p>'
tolvy update {{ .TaskIDExample }} --label-add bug --label-remove flaky
tolvy update {{ .TaskIDExample }} -s scrapped --reason "obsolete: replaced by {{ .TaskIDExample }}"

tolvy claim {{ .TaskIDExample }}                 # assign yourself + In Progress + branch label
tolvy api GET /tasks/...           # escape hatch for raw REST when curated cmds don't fit
```

# Project quick reference

- Project ID: `{{ .ProjectID }}`{{ if .ProjectIdentifier }}, identifier: `{{ .ProjectIdentifier }}` (task IDs render as `{{ .ProjectIdentifier }}-NN`){{ else }} (no identifier; task IDs render as `#NN`){{ end }}
- Kanban view: `{{ .ViewID }}`
- Buckets: Todo=`{{ .Buckets.Todo }}`, In Progress=`{{ .Buckets.InProgress }}`, In Review=`{{ .Buckets.InReview }}`, Done=`{{ .Buckets.Done }}`, Scrapped=`{{ .Buckets.Scrapped }}`
- Label namespace: `tolvy:` (auto-prepended; e.g. `--label bug` becomes `tolvy:bug`)
- Branch labels: `tolvy:branch:<branch-name>` — `tolvy claim` adds the current branch automatically

The agent prompt above overrides TodoWrite. Anything you would have tracked
there should live in Morvane instead, where it stays visible across sessions
and to humans collaborating on the project.
)prompt";

}  // namespace tolvy::commands
