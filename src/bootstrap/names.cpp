/*
 * Builds readable adjective-noun names, taking each word from a fixed 64-entry list with an
 * unbiased random index.
 */
#include "bootstrap/names.h"

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include "support/random.h"

namespace tolvy::bootstrap {
namespace {

// Lower-case ASCII letters only: a suggestion must always be a valid bot name.
constexpr std::array<std::string_view, 64> kAdjectives = {
    "agile",  "amber", "ample",   "bold",   "brave",  "breezy", "bright",  "brisk",   "calm",     "candid", "clever",
    "cosmic", "crisp", "curious", "daring", "deft",   "eager",  "earnest", "fancy",   "fearless", "fluent", "frank",
    "gentle", "glad",  "golden",  "grand",  "happy",  "hardy",  "honest",  "humble",  "jolly",    "keen",   "kind",
    "lively", "lucky", "merry",   "mighty", "modest", "nimble", "noble",   "patient", "plucky",   "polite", "proud",
    "quick",  "quiet", "rapid",   "ready",  "serene", "sharp",  "shiny",   "silent",  "snappy",   "steady", "sturdy",
    "sunny",  "swift", "tidy",    "trusty", "vivid",  "warm",   "wise",    "witty",   "zesty",
};

// The same lower-case rule holds here. With both lists at 64 entries, randomIndex rejects only 64
// of its 2^32 possible words.
constexpr std::array<std::string_view, 64> kNouns = {
    "badger", "beaver",  "bison",   "crane",   "cricket", "dolphin", "eagle",   "falcon", "ferret", "finch",  "fox",
    "gecko",  "heron",   "hornet",  "ibis",    "jackal",  "jaguar",  "kestrel", "koala",  "lark",   "lemur",  "lynx",
    "magpie", "marmot",  "marten",  "mink",    "moose",   "newt",    "ocelot",  "orca",   "osprey", "otter",  "owl",
    "panda",  "parrot",  "pelican", "penguin", "pika",    "puffin",  "quail",   "raven",  "robin",  "salmon", "seal",
    "shrike", "skylark", "sparrow", "squid",   "stoat",   "swan",    "tapir",   "tern",   "thrush", "tiger",  "toucan",
    "trout",  "turtle",  "vole",    "walrus",  "weasel",  "wombat",  "wren",    "yak",    "zebra",
};

uint32_t randomWord32() {
  uint32_t v = 0;
  // Depending on what SecureRandom reports, the word comes either from the bytes it filled into v
  // or from std::random_device.
  if (!support::SecureRandom(reinterpret_cast<unsigned char*>(&v), sizeof v)) return v;
  // A name suggestion needs no secret: the standard library's source is as good here.
  std::random_device rd;
  return static_cast<uint32_t>(rd());
}

// A uniform index below n, rejecting the top of the range that would bias it.
size_t randomIndex(size_t n) {
  // `n` must be nonzero, because it is the divisor. For n = 64, limit is 4294967295 - 63 =
  // 4294967232, a multiple of 64. Each index therefore has exactly 67108863 accepted words, and
  // the 64 words from limit upward are drawn again.
  const uint32_t bound = static_cast<uint32_t>(n);
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t v;
  do {
    v = randomWord32();
  } while (v >= limit);
  return v % bound;
}

}  // namespace

// The two draws are independent. Every result is letters joined by one hyphen, so prefixed with
// "bot-" it fits the bot-name pattern.
std::string RandomReadableName() {
  std::string name(kAdjectives[randomIndex(kAdjectives.size())]);
  name.push_back('-');
  name.append(kNouns[randomIndex(kNouns.size())]);
  return name;
}

}  // namespace tolvy::bootstrap
