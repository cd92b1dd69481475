#pragma once
// A Beast body that sends a range of an open file, read in pieces as the
// socket takes them, so a large file is never held in memory. The pieces are
// read with pread by whichever thread drives the write (see web/session.h).
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "util/unique_fd.h"

namespace web {

struct FileRangeBody {
  struct value_type {
    util::UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      std::uint64_t remaining = body_.length - sent_;
      if (remaining == 0) {
        ec = {};
        return boost::none;
      }
      if (!buffer_) buffer_ = std::make_unique<std::array<char, kPiece>>();
      std::size_t want = remaining < kPiece ? static_cast<std::size_t>(remaining) : kPiece;
      ssize_t got;
      do {
        got = ::pread(body_.fd.get(), buffer_->data(), want, static_cast<off_t>(body_.offset + sent_));
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return boost::none;
      }
      if (got == 0) {  // the file shrank while it was being sent
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      sent_ += static_cast<std::uint64_t>(got);
      ec = {};
      return {{const_buffers_type(buffer_->data(), static_cast<std::size_t>(got)), sent_ < body_.length}};
    }

   private:
    static constexpr std::size_t kPiece = 64 * 1024;
    const value_type& body_;
    std::uint64_t sent_ = 0;
    std::unique_ptr<std::array<char, kPiece>> buffer_;
  };
};

}  // namespace web
