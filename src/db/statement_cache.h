#pragma once
// The prepared statements of one connection, by SQL text, at most a fixed
// number of them: preparing one more closes the least recently used. The
// database server limits prepared statements over all connections together
// (max_prepared_stmt_count), so an unbounded cache would sooner or later
// make every new statement fail. A statement kept here holds no result
// rows: each use frees them (Connection::FetchAll), so what a connection
// keeps grows with the number of statement texts, never with their results.
#include <mysql.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace db {

struct StmtDeleter {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtDeleter>;

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The statement prepared for sql, now the most recently used; nullptr when
  // there is none.
  MYSQL_STMT* Find(std::string_view sql);
  // Keeps stmt for sql, closing the least recently used when full.
  MYSQL_STMT* Insert(std::string_view sql, StmtPtr stmt);
  // Closes the statement of sql, if any.
  void Erase(std::string_view sql);
  // Closes the least recently used statement; false when there was none.
  bool EvictOldest();
  void Clear();

  std::size_t Size() const { return entries_.size(); }
  std::size_t Capacity() const { return capacity_; }

 private:
  struct Entry {
    std::string sql;
    StmtPtr stmt;
  };
  const std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  // Keys view the texts held by the entries, which never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace db
