/*
 * Keeps statements in a list ordered by use, which owns them, and an index from SQL text into that
 * list. The index keys view the entries' own strings, so an index key must go before its entry
 * does.
 */
#include "db/statement_cache.h"

namespace db {

MYSQL_STMT* StatementCache::Find(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  // Relinks the node without copying it, so iterators and keys stay valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->stmt.get();
}

MYSQL_STMT* StatementCache::Insert(std::string_view sql, StmtPtr stmt) {
  Erase(sql);
  // Ends on an empty list too, so even a capacity of 0 admits the new statement.
  while (entries_.size() >= capacity_ && EvictOldest()) {
  }
  entries_.push_front(Entry{std::string(sql), std::move(stmt)});
  index_.emplace(entries_.front().sql, entries_.begin());
  return entries_.front().stmt.get();
}

void StatementCache::Erase(std::string_view sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return;
  auto entry = it->second;
  index_.erase(it);
  entries_.erase(entry);
}

bool StatementCache::EvictOldest() {
  if (entries_.empty()) return false;
  index_.erase(entries_.back().sql);
  entries_.pop_back();
  return true;
}

void StatementCache::Clear() {
  index_.clear();
  entries_.clear();
}

}  // namespace db
