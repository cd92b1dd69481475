/*
 * Converts between util::Time and MySQL's MYSQL_TIME, field by field in local time. Both
 * directions pair the zero time with the all-zero DATETIME, so "no time" survives a round trip.
 */
#include "db/mysql_time.h"

#include <cstring>

namespace db {

MYSQL_TIME ToMysqlTime(const util::Time& t) {
  MYSQL_TIME mt;
  std::memset(&mt, 0, sizeof mt);
  mt.time_type = MYSQL_TIMESTAMP_DATETIME;
  if (t.IsZero()) return mt;
  util::LocalTime lt = t.ToLocal();
  mt.year = lt.year;
  mt.month = lt.month;
  mt.day = lt.day;
  mt.hour = lt.hour;
  mt.minute = lt.minute;
  mt.second = lt.second;
  // Whole microseconds are kept and the rest is cut off: 1999 ns becomes 1, which FromMysqlTime
  // reads back as 1000 ns.
  mt.second_part = lt.nanosecond / 1000;
  return mt;
}

util::Time FromMysqlTime(const MYSQL_TIME& mt) {
  if (mt.year == 0 && mt.month == 0 && mt.day == 0 && mt.hour == 0 && mt.minute == 0 &&
      mt.second == 0 && mt.second_part == 0) {
    return util::Time();
  }
  util::LocalTime lt;
  lt.year = static_cast<int>(mt.year);
  lt.month = static_cast<int>(mt.month);
  lt.day = static_cast<int>(mt.day);
  lt.hour = static_cast<int>(mt.hour);
  lt.minute = static_cast<int>(mt.minute);
  lt.second = static_cast<int>(mt.second);
  lt.nanosecond = static_cast<int>(mt.second_part) * 1000;
  return util::Time::FromLocal(lt);
}

}  // namespace db
