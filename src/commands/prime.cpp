#include "commands/prime.h"

#include <utility>

#include "commands/command.h"
#include "commands/runtime.h"
#include "support/showable.h"

namespace tolvy::commands {

primeContext newPrimeContext(const config::Config& cfg, std::string projectTitle) {
  return primeContext{
      .Server = cfg.Server,
      .ProjectID = cfg.ProjectID,
      // Whoever may rename the project must not reshape the prompt: the
      // title stays on its line, with no control character reaching the agent.
      .ProjectTitle = support::Showable(projectTitle),
      .ProjectIdentifier = cfg.ProjectIdentifier,
      .ViewID = cfg.ViewID,
      .Buckets = cfg.Buckets,
      .BotUsername = cfg.Bot.Username,
      .TaskIDExample = cfg.FormatTaskID(1),
  };
}

support::TemplateValue primeData(const primeContext& ctx) {
  using support::TemplateValue;
  return TemplateValue::Record({
      {"Server", ctx.Server},
      {"ProjectID", ctx.ProjectID},
      {"ProjectTitle", ctx.ProjectTitle},
      {"ProjectIdentifier", ctx.ProjectIdentifier},
      {"ViewID", ctx.ViewID},
      {"Buckets", TemplateValue::Record({
                      {"Todo", ctx.Buckets.Todo},
                      {"InProgress", ctx.Buckets.InProgress},
                      {"InReview", ctx.Buckets.InReview},
                      {"Done", ctx.Buckets.Done},
                      {"Scrapped", ctx.Buckets.Scrapped},
                  })},
      {"BotUsername", ctx.BotUsername},
      {"TaskIDExample", ctx.TaskIDExample},
  });
}

Error renderPrompt(support::Writer& w, const primeContext& ctx, std::string_view templateText) {
  Expected<support::Template> tmpl = support::Template::Parse("prime", templateText);
  if (!tmpl) return WrapErrorf(tmpl.error(), "parse prompt template: {}", tmpl.error());
  return tmpl->Execute(w, primeData(ctx));
}

namespace {

// The project's title, or "(unknown)" when there is no token or the server
// does not give it in time; why is nobody's business here.
std::string projectTitle(int64_t projectID, Deps& d) {
  Expected<runtime> rt = loadRuntime(d);
  if (!rt) return std::string(unknownProjectTitle);
  // Whichever ends first ends the read: the client's own time-out or ours.
  support::Duration& timeout = rt->client.HTTPClient.Timeout;
  if (timeout <= support::Duration::zero() || timeout > primeProjectReadLimit) timeout = primeProjectReadLimit;
  Expected<client::Project> project = rt->client.GetProject(projectID);
  if (!project) return std::string(unknownProjectTitle);
  return std::move(project->Title);
}

}  // namespace

cli::Command newPrimeCmd(Deps& d) {
  return newCommand<primeFlags>(
      {
          .Use = "prime",
          .Short = "Emit the agent system prompt for this project",
          .Long = "Renders the embedded prompt template against this repo's .tolvy.yml and\n"
                  "prints it to stdout. Designed to be wired into Claude Code's SessionStart\n"
                  "and PreCompact hooks (or the OpenCode equivalent) so coding agents always\n"
                  "have an up-to-date Morvane cheat sheet in context.\n"
                  "\n"
                  "If no .tolvy.yml is found upward from the current directory, prime exits\n"
                  "silently with status 0 — that makes the hook safe to install globally.",
      },
      d, runPrimeCommand);
}

Error runPrimeCommand(const primeFlags&, const cli::Args&, Deps& d) {
  Expected<config::Config> cfg = d.LoadWorkspace();
  if (!cfg) {
    if (cfg.error().Is(config::ErrNotFound)) return {};
    return cfg.error();
  }
  // The project read goes by the file loaded here, not the runtime's own copy.
  primeContext ctx = newPrimeContext(*cfg, projectTitle(cfg->ProjectID, d));
  return renderPrompt(*d.Out, ctx);
}

}  // namespace tolvy::commands
