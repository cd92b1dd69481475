#pragma once
// The "Range" request header for one range of bytes.
#include <cstdint>
#include <string_view>

namespace web {

struct ByteRange {
  enum class Kind {
    kWhole,          // no usable range: answer the whole content
    kPart,           // answer offset..offset+length-1 with 206
    kUnsatisfiable,  // a valid range that lies past the end: 416
  };
  Kind kind = Kind::kWhole;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Reads "bytes=first-last", "bytes=first-" or "bytes=-suffix" against a
// content of `size` bytes; the last position is clamped to the end. A header
// that is absent, malformed, of another unit, or asks for several ranges is
// ignored (the whole content is answered), as HTTP allows.
ByteRange ParseByteRange(std::string_view header, std::uint64_t size);

}  // namespace web
