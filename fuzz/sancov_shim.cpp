// Coverage for libFuzzer from g++'s instrumentation.
//
// The project builds with g++, whose -fsanitize-coverage offers trace-pc and
// trace-cmp but not the guard or inline-counter forms that libFuzzer reads.
// trace-cmp needs little from us: libFuzzer defines the integer hooks, and
// the floating-point ones that only g++ emits are ignored here. For
// trace-pc, every instrumented block calls __sanitizer_cov_trace_pc; this file
// defines it (replacing libFuzzer's own, which only refuses the mode) and
// counts each caller address in a table that it hands to libFuzzer as a
// module of 8-bit counters. Addresses that share a slot are merged, which
// costs a little precision and nothing else.
//
// This file itself is compiled without coverage.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* pcs_beg, const uintptr_t* pcs_end);

namespace {

constexpr size_t kSlots = size_t{1} << 18;
uint8_t counters[kSlots];
// libFuzzer wants one (pc, flags) pair per counter; the slot number stands in
// for the address.
uintptr_t pcs[2 * kSlots];

__attribute__((constructor)) void RegisterCounters() {
  for (size_t i = 0; i < kSlots; ++i) pcs[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = counters[(pc ^ (pc >> 18)) & (kSlots - 1)];
  if (c != 0xff) ++c;
}

// Comparisons of floating-point numbers carry nothing libFuzzer can use.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
