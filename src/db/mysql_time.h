#pragma once
// DATETIME values travel as local wall-clock MYSQL_TIME with microseconds.
#include <mysql.h>

#include "util/time.h"

namespace db {

MYSQL_TIME ToMysqlTime(const util::Time& t);  // zero time → all-zero DATETIME
util::Time FromMysqlTime(const MYSQL_TIME& mt);  // all-zero DATETIME → zero time

}  // namespace db
