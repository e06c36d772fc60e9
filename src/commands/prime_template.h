// The agent prompt template that `tolvy prime` renders: Markdown-style
// instructions for coding agents (174 lines, 8,217 bytes, ending with a line
// feed). It reads the fields of primeContext (commands/prime.h):
// {{ .ProjectTitle }}, {{ .Server }}, {{ .Buckets.Todo }}, ...,
// and {{ if .ProjectIdentifier }} ... {{ else }} ... {{ end }}.
#pragma once

#include <string_view>

namespace tolvy::commands {

extern const std::string_view promptTemplate;

}  // namespace tolvy::commands
