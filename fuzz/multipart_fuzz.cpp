// The multipart/form-data reader. The input's first line is a Content-Type
// value whose boundary is used ("b" when it names none), the rest is the
// body. Properties: the parts (headers and data) and the outcome are the
// same whether the body arrives at once, a byte at a time, or in pieces of
// varying size; data comes only inside a part, and each part is begun and
// ended once.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "web/multipart.h"

namespace {

struct Part {
  web::PartHeaders headers;
  std::string data;
  bool ended = false;

  bool operator==(const Part& o) const {
    return headers.name == o.headers.name && headers.filename == o.headers.filename &&
           headers.content_type == o.headers.content_type && data == o.data && ended == o.ended;
  }
};

struct Transcript : web::MultipartReceiver {
  std::vector<Part> parts;
  web::MultipartParser::Status status = web::MultipartParser::Status::More;

  void OnPartBegin(const web::PartHeaders& headers) override {
    FUZZ_CHECK(parts.empty() || parts.back().ended);
    parts.push_back(Part{headers, {}, false});
  }
  void OnPartData(std::string_view bytes) override {
    FUZZ_CHECK(!parts.empty() && !parts.back().ended);
    FUZZ_CHECK(!bytes.empty());
    parts.back().data.append(bytes);
  }
  void OnPartEnd() override {
    FUZZ_CHECK(!parts.empty() && !parts.back().ended);
    parts.back().ended = true;
  }
};

// Feeds the body in pieces of the given sizes (cycled), then ends it.
Transcript Read(const std::string& boundary, std::string_view body, const std::vector<std::size_t>& sizes) {
  Transcript t;
  web::MultipartParser parser(boundary, t);
  using Status = web::MultipartParser::Status;
  std::size_t next = 0;
  while (t.status == Status::More && !body.empty()) {
    const std::size_t n = std::min(body.size(), sizes[next++ % sizes.size()]);
    t.status = parser.Feed(body.substr(0, n));
    body.remove_prefix(n);
  }
  if (t.status == Status::More) t.status = parser.Finish();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto [content_type, body] = fuzz::SplitFirstLine(fuzz::AsText(data, size));
  const std::string boundary = web::FormDataBoundary(content_type).value_or("b");

  const Transcript whole = Read(boundary, body, {body.size() + 1});
  const Transcript bytes = Read(boundary, body, {1});
  const Transcript pieces = Read(boundary, body, {3, 1, 7, 2, 64, 5});

  FUZZ_CHECK(whole.status == bytes.status && whole.status == pieces.status);
  FUZZ_CHECK(whole.parts == bytes.parts && whole.parts == pieces.parts);
  return 0;
}
