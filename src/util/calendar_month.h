#pragma once
// Calendar arithmetic on the server's local wall clock.
#include "util/time.h"

namespace util {

// The same day number and wall-clock time one month later, in the local
// zone. Days the next month lacks run on into the month after: 31 January
// gives 3 March (2 March in a leap year), 31 March gives 1 May. December
// rolls over into January of the next year. The zero time stays zero.
Time AddOneCalendarMonth(const Time& t);

}  // namespace util
