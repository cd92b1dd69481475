#include "util/calendar_month.h"

namespace util {

Time AddOneCalendarMonth(const Time& t) {
  if (t.IsZero()) return t;
  LocalTime lt = t.ToLocal();
  if (++lt.month > 12) {
    lt.month = 1;
    ++lt.year;
  }
  // FromLocal counts a day past the month's end on into the next month.
  return Time::FromLocal(lt);
}

}  // namespace util
