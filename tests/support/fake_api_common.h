// Lookups with access checks shared by the stand-in server's handlers. Internal to tests/support.
#pragma once

#include "support/fake_state.h"

namespace tolvy::testsupport {

// The project, when it exists and the caller has at least `need` access (1 read, 2 write, 3 admin);
// otherwise nullptr with `r` set to the 404 or 403 answer.
FakeProject* ProjectFor(Call& c, int64_t id, int need, Reply& r);
// The task, checked the same way through its project.
FakeTask* TaskFor(Call& c, int64_t id, int need, Reply& r);
// Whether a user sees a label: their own, an unowned one, or one on a task of a project they can read.
bool LabelVisible(const FakeMorvane::State& st, const FakeLabel& l, int64_t user_id);

}  // namespace tolvy::testsupport
