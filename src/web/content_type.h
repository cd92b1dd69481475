#pragma once
// The content type of a served file: from its name's extension, or, for an
// unknown extension, sniffed from its first bytes.
#include <string>
#include <string_view>

namespace web {

// How many leading bytes SniffContentType looks at.
constexpr std::size_t kSniffLength = 512;

// The type registered for the name's extension (compared without regard to
// letter case), e.g. "image/png" for "a.PNG"; "" when the extension is
// unknown or absent.
std::string_view ContentTypeForName(std::string_view name);

// A type recognised from the first bytes of the content: markup, PDF,
// PostScript, images, audio, video, fonts, archives; otherwise
// "text/plain; charset=utf-8" when no byte looks binary, else
// "application/octet-stream". An empty content is text.
std::string_view SniffContentType(std::string_view head);

}  // namespace web
