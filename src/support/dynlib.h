// Libraries loaded on first use.
//
// Most runs of the tool are a `prime` or a `version` that never touch the
// network, the keyring or a browser sign-in; linking libcurl, libsecret with
// GLib and libcrypto would make every run pay for resolving their symbols.
// Each such library is opened with dlopen the first time an operation needs
// it, and the functions used are resolved once into one table per library.
// A library that will not load, or lacks a function, is an error value the
// operation turns into its own coded error: never an abort.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tolvy::support {

// An opened shared library. The handle is kept for the life of the process:
// tables of function pointers into it outlive every caller.
class DynLib {
 public:
  // Opens the first of `sonames` that loads (RTLD_NOW | RTLD_LOCAL). The error
  // names the library and what the loader said.
  static Expected<DynLib> Open(std::initializer_list<const char*> sonames);

  // Resolves `name` into `*fn`. Returns an error naming the function when the
  // library lacks it.
  template <class Fn>
  Error Resolve(const char* name, Fn** fn) const {
    void* sym = nullptr;
    if (Error err = resolveRaw(name, &sym)) return err;
    *fn = reinterpret_cast<Fn*>(sym);
    return {};
  }

  const std::string& Name() const { return name_; }

 private:
  Error resolveRaw(const char* name, void** out) const;
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace tolvy::support
