// prime: prints the agent prompt for the workspace. It runs from agent hooks,
// so it must never get in the agent's way: silent outside a workspace, and
// the prompt still printed (titled "(unknown)") without a token or a server.
#include "commands/prime.h"

#include <utility>

#include "commands/handlers.h"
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
std::string projectTitle(int64_t projectID) {
  Expected<runtime> rt = loadRuntime();
  if (!rt) return std::string(unknownProjectTitle);
  // Whichever ends first ends the read: the client's own time-out or ours.
  support::Duration& timeout = rt->client.HTTPClient.Timeout;
  if (timeout <= support::Duration::zero() || timeout > primeProjectReadLimit) timeout = primeProjectReadLimit;
  Expected<client::Project> project = rt->client.GetProject(projectID);
  if (!project) return std::string(unknownProjectTitle);
  return std::move(project->Title);
}

}  // namespace

Error runPrime(cli::Command& cmd, const cli::Args&) {
  Expected<std::string> path = config::Find();
  if (!path) {
    if (path.error().Is(config::ErrNotFound)) return {};
    return path.error();
  }
  Expected<config::Config> cfg = config::Load(*path);
  if (!cfg) return cfg.error();
  // The project read goes by the file loaded here, not the runtime's own copy.
  primeContext ctx = newPrimeContext(*cfg, projectTitle(cfg->ProjectID));
  return renderPrompt(cmd.OutOrStdout(), ctx);
}

}  // namespace tolvy::commands
