#pragma once
// A streaming reader of multipart/form-data bodies. It is fed the body in
// chunks of any size and reports each part's headers and data as they pass,
// so a part of any size goes through a bounded buffer (one chunk plus the
// length of the boundary).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// The boundary of a "multipart/form-data; boundary=..." content type (the
// value quoted or not); nullopt for another type or a missing or invalid
// boundary (1 to 70 characters).
std::optional<std::string> FormDataBoundary(std::string_view content_type);

struct PartHeaders {
  std::string name;                    // the form field
  std::optional<std::string> filename;  // present for a file
  std::string content_type;
};

class MultipartReceiver {
 public:
  virtual ~MultipartReceiver() = default;
  virtual void OnPartBegin(const PartHeaders& headers) = 0;
  virtual void OnPartData(std::string_view bytes) = 0;  // may be called many times per part
  virtual void OnPartEnd() = 0;
};

class MultipartParser {
 public:
  enum class Status { More, Done, Malformed };

  static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;  // one part's header block
  static constexpr std::size_t kMaxParts = 1000;

  MultipartParser(std::string boundary, MultipartReceiver& receiver);

  // Reads the next chunk. Done once the closing boundary was read (the rest
  // is ignored); Malformed is final.
  Status Feed(std::string_view chunk);
  // The end of the body: Done only when the closing boundary was read.
  Status Finish();

 private:
  enum class State { Preamble, AfterBoundary, Headers, Data, Done, Malformed };

  bool Step();  // one move of the state machine over buffer_; false when it needs more input
  bool ReadPreamble();
  bool ReadAfterBoundary();
  bool ReadHeaders();
  bool ReadData();
  bool Fail();
  void Consume(std::size_t n) { pos_ += n; }
  std::string_view Pending() const { return std::string_view(buffer_).substr(pos_); }

  const std::string delimiter_;  // "\r\n--" + boundary
  MultipartReceiver& receiver_;
  State state_ = State::Preamble;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t parts_ = 0;
};

// Reads a Content-Disposition value ("form-data; name=\"file\"; filename=a.png"):
// its parameters, names case-insensitive, values quoted or not. False when
// it is not form-data or cannot be read.
bool ParseFormDisposition(std::string_view value, PartHeaders& headers);

}  // namespace web
