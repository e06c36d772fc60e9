// The credentials file's content: reading it leniently and writing it in the
// one layout the program produces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tolvy::credentials {

// One stored token; the key is (Server, Account), compared byte for byte.
struct fileEntry {
  std::string Server;
  std::string Account;
  std::string Token;

  friend bool operator==(const fileEntry&, const fileEntry&) = default;
};

// The whole file: the tokens in the order they were first stored.
struct fileSchema {
  std::vector<fileEntry> Credentials;
};

// Reads the YAML text. Unknown keys are ignored; an empty document, or one
// without "credentials", is an empty list; a null entry or value is empty. A
// value of the wrong kind, a key given twice in one mapping, a syntax error or
// text that is not UTF-8 or holds control characters fails with the reader's
// message.
Expected<fileSchema> decodeFile(std::string_view text);

// The file's text:
//   credentials:
//       - server: <server>
//         account: <account>
//         token: <token>
// with each text in plain style when it reads back unchanged, double-quoted
// otherwise.
std::string encodeFile(const fileSchema& file);

}  // namespace tolvy::credentials
