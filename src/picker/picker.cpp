/*
 * Runs the project picker on a terminal. Both descriptors must be terminals, the model is built
 * from the projects' forest with a profile detected on the output, and tui::Run drives it until it
 * quits. The returned model is checked for cancel, then create, then a chosen project.
 */
#include "picker/picker.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>
#include <unistd.h>

#include "picker/model.h"
#include "picker/tree.h"
#include "tui/program.h"
#include "tui/style.h"

namespace tolvy::picker {

// Allocated and never freed, so these errors stay valid through static destruction. Callers
// recognise them with Is.
const Error& ErrCanceled = *new Error(Error::Plain("selection canceled"));
const Error& ErrNotATerminal = *new Error(Error::Plain("not a terminal"));

namespace {

std::string typeName(const std::type_info& type) {
  int status = 0;
  // The demangled buffer comes from malloc and is freed by the unique_ptr. If demangling fails,
  // the mangled name is used.
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

Expected<Result> Pick(std::span<const client::Project* const> projects) {
  return pickOn(projects, STDIN_FILENO, STDERR_FILENO);
}

Expected<Result> pickOn(std::span<const client::Project* const> projects, int inputFD, int outputFD) {
  // The picker draws on standard error, so it still works when standard output is redirected.
  if (!isatty(inputFD) || !isatty(outputFD)) return Fail(ErrNotATerminal);
  model m = newModel(buildForest(projects));
  m.profile = tui::DetectProfile(outputFD);

  Expected<tui::Model*> ended = tui::Run(m, tui::ProgramOptions{inputFD, outputFD});
  if (!ended) return Fail(WrapErrorf(ended.error(), "run project picker: {}", ended.error()));
  // Any model type other than the picker's is reported as an error that names the type.
  const auto* last = dynamic_cast<const model*>(*ended);
  if (last == nullptr) {
    return Fail(Errorf("project picker returned unexpected model type {}", typeName(typeid(**ended))));
  }
  if (last->canceled) return Fail(ErrCanceled);
  if (last->createNew) return Result{nullptr, true};
  // A termination signal ends the loop with nothing chosen; the caller must
  // not go on as if a project had been picked.
  if (last->result == nullptr) return Fail(ErrCanceled);
  return Result{last->result, false};
}

}  // namespace tolvy::picker
