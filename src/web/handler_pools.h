#pragma once
// The handler pools a request may run on. A request with a safe method (GET,
// HEAD, OPTIONS) reads; any other may commit, and a commit waits for the
// database's disk write, which commits in flight at the same time share. So
// the two kinds run on pools of their own sizes: reads on few threads, which
// keep the cores busy without crowding them, and writes on more, so that
// more commits share each disk write, without a burst of writes taking the
// threads that reads need (or the other way round).
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/verb.hpp>

namespace web {

//
// Routes whose handlers never touch the database run on a third, small pool,
// so they still answer while the database holds every thread of the others.
struct HandlerPools {
  boost::asio::thread_pool& reads;
  boost::asio::thread_pool& writes;
  boost::asio::thread_pool& no_database;

  boost::asio::thread_pool& For(boost::beast::http::verb method) const {
    using boost::beast::http::verb;
    return method == verb::get || method == verb::head || method == verb::options ? reads : writes;
  }
};

}  // namespace web
