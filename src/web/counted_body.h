#pragma once
// A request body read into memory and charged to the allowance for bodies in
// memory by the room it actually holds, as its bytes arrive: a client that
// announces a large body and sends little of it holds little. A body that
// finds no room left fails its read with NoRoom().
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "web/allowance.h"

namespace web {

struct CountedBody {
  struct value_type {
    std::string text;                      // the whole body, once read
    std::vector<std::string> pieces;       // what has arrived so far
    Allowance::Growing* charge = nullptr;  // set before the body is read
  };

  // The error a read ends with when the allowance has no room for the body.
  static boost::system::error_code NoRoom() { return boost::asio::error::no_buffer_space; }

  // Bytes arrive into pieces of at most this size, each charged as it is
  // taken, so no room is held before its bytes arrive and nothing is copied
  // while the body grows; a body of one piece becomes the text as it is.
  static constexpr std::size_t kPiece = 64 * 1024;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      left_ = length ? *length : 0;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
        boost::asio::const_buffer piece = *it;
        const char* bytes = static_cast<const char*>(piece.data());
        std::size_t n = piece.size();
        while (n > 0) {
          std::string* last = body_.pieces.empty() ? nullptr : &body_.pieces.back();
          if (!last || last->size() == last->capacity()) {
            if (!(last = NewPiece(n))) {
              ec = NoRoom();
              return taken;
            }
          }
          std::size_t step = std::min(n, last->capacity() - last->size());
          last->append(bytes, step);
          bytes += step;
          n -= step;
          taken += step;
        }
      }
      return taken;
    }

    // The pieces become one text: room for it is charged while both exist.
    void finish(boost::system::error_code& ec) {
      ec = {};
      if (body_.pieces.size() == 1) {
        body_.text = std::move(body_.pieces.front());
      } else if (body_.pieces.size() > 1) {
        std::size_t total = 0;
        for (const std::string& p : body_.pieces) total += p.size();
        if (!Charge(total)) {
          ec = NoRoom();
          return;
        }
        body_.text.reserve(total);
        for (const std::string& p : body_.pieces) body_.text.append(p);
      }
      body_.pieces.clear();
    }

   private:
    // A piece for the next bytes: as large as the rest of an announced body
    // (or, when the length is unknown, as these bytes), at most kPiece.
    std::string* NewPiece(std::size_t arriving) {
      std::size_t room = std::min<std::uint64_t>(kPiece, left_ > 0 ? left_ : std::max<std::size_t>(arriving, 4096));
      if (!Charge(room)) return nullptr;
      std::string& piece = body_.pieces.emplace_back();
      piece.reserve(room);
      if (left_ > 0) left_ -= std::min<std::uint64_t>(left_, room);
      return &piece;
    }

    bool Charge(std::uint64_t more) {
      if (!body_.charge) return true;
      return body_.charge->GrowTo(body_.charge->held() + more);
    }

    value_type& body_;
    std::uint64_t left_ = 0;  // of an announced length, not yet given room
  };
};

}  // namespace web
