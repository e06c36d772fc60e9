// Pieces shared by the duration and time code; not for other components.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/time.h"

namespace tolvy::support::detail {

// The time package's own quoting (not strconv.Quote): bytes of non-ASCII and
// control characters are written as \xhh.
std::string TimeQuote(std::string_view s);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d);
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d);
int DaysIn(int month, int64_t year);

// The layouts that Go's time.Parse is given by the callers here.
enum class Layout { kRFC3339, kIMFFixdate, kRFC850, kANSIC };
// time.Parse with one of those layouts: same acceptance, same error texts.
Expected<Time> ParseLayout(Layout layout, std::string_view value);

}  // namespace tolvy::support::detail
