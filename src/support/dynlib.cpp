/*
 * Opens a shared library by trying names in turn and resolves symbols from it, turning each
 * failure into an error value built from the loader's own message.
 */
#include "support/dynlib.h"

#include <dlfcn.h>

namespace tolvy::support {

Expected<DynLib> DynLib::Open(std::initializer_list<const char*> sonames) {
  std::string last;
  for (const char* soname : sonames) {
    // Clears any pending loader message so that the text read after a failure belongs to this
    // attempt.
    dlerror();
    if (void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
      DynLib lib;
      lib.handle_ = handle;
      lib.name_ = soname;
      return lib;
    }
    const char* why = dlerror();
    // Only the last failure is kept; the name stands in when the loader gives no text.
    last = why != nullptr ? why : soname;
  }
  std::string names;
  for (const char* soname : sonames) {
    if (!names.empty()) names += ", ";
    names += soname;
  }
  return Fail(Errorf("load {}: {}", names, last));
}

Error DynLib::resolveRaw(const char* name, void** out) const {
  dlerror();
  void* sym = dlsym(handle_, name);
  if (sym == nullptr) {
    const char* why = dlerror();
    return Errorf("load {}: no function {}{}{}", name_, name, why != nullptr ? ": " : "", why != nullptr ? why : "");
  }
  *out = sym;
  return {};
}

}  // namespace tolvy::support
