/*
 * Answers requests with regular files from beneath a root directory. The path is first reduced as
 * text to plain names, then resolved by the kernel against the root; failure at either stage goes
 * to the caller's `not_found` step. From then on status, sniffed bytes and body come from the one
 * open descriptor, so a file replaced meanwhile cannot give the headers of one and the bytes of
 * another. Preconditions are settled before any range, and the descriptor moves into the answer
 * last.
 */
#include "web/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"
#include "web/byte_range.h"
#include "web/content_type.h"
#include "web/http_date.h"

namespace web {

namespace {

// Opens `relative` under the directory `dir` for reading. The kernel refuses
// any resolution that leaves the directory, through symbolic links too.
util::UniqueFd OpenBeneath(int dir, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // An absolute symbolic link fails too, even one whose target lies inside the directory.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return util::UniqueFd(static_cast<int>(fd));
}

// A regular file, open, with its status.
struct OpenFile {
  util::UniqueFd fd;
  struct stat status {};
};

std::optional<OpenFile> OpenRegularFile(const std::filesystem::path& root, const std::string& relative) {
  // O_PATH gives a handle that only anchors the lookup. The root itself may be a symbolic link, as
  // the limits above apply from there down.
  util::UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::nullopt;
  OpenFile file{OpenBeneath(dir.get(), relative)};
  if (!file.fd.valid()) return std::nullopt;
  // Opening a directory read-only succeeds, so its type is what turns it away here.
  if (::fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
  return file;
}

std::string ContentType(const std::string& relative, int fd) {
  std::string_view by_name = ContentTypeForName(relative);
  if (!by_name.empty()) return std::string(by_name);
  char head[kSniffLength];
  // pread leaves the file offset at 0. An empty file or a failed read is sniffed as no bytes.
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  return std::string(SniffContentType(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0)));
}

enum class Precondition { kServe, kNotModified, kFailed };

// The conditional headers against the file's modification time, in the
// order HTTP evaluates them. There are no entity tags, so If-None-Match
// matches only "*", and its presence makes If-Modified-Since ignored.
Precondition CheckPreconditions(const Context& c, std::time_t modified) {
  if (auto since = ParseHttpDate(c.Header("If-Unmodified-Since")); since && modified > *since) {
    return Precondition::kFailed;
  }
  std::string_view none_match = c.Header("If-None-Match");
  if (!none_match.empty()) return none_match == "*" ? Precondition::kNotModified : Precondition::kServe;
  // Equality counts as unmodified: a client sending back the Last-Modified it was given gets 304.
  if (auto since = ParseHttpDate(c.Header("If-Modified-Since")); since && modified <= *since) {
    return Precondition::kNotModified;
  }
  return Precondition::kServe;
}

// A range is honoured unless If-Range names another version of the file.
ByteRange RequestedRange(const Context& c, std::time_t modified, std::uint64_t size) {
  std::string_view range = c.Header("Range");
  if (range.empty()) return {};
  std::string_view if_range = c.Header("If-Range");
  if (!if_range.empty()) {
    auto date = ParseHttpDate(if_range);
    // Only the exact time will do; an entity tag does not parse as a date, so it drops the range
    // as well.
    if (!date || *date != modified) return {};
  }
  return ParseByteRange(range, size);
}

// The last position is inclusive: first 0, length 500, size 1234 gives "bytes 0-499/1234". The
// length must be at least 1, or the last position would fall before the first.
std::string ContentRange(std::uint64_t first, std::uint64_t length, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(size);
}

}  // namespace

// "/a//./b.png" becomes "a/b.png": the leading slash only makes an empty segment, so the result is
// never absolute. "a/../b" is refused, not resolved.
std::optional<std::string> ContainedPath(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  while (!relative.empty()) {
    std::size_t slash = relative.find('/');
    std::string_view segment = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out.append(segment);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void ServeFile(Context& c, const std::filesystem::path& root, std::string_view relative, const Step& not_found) {
  auto contained = ContainedPath(relative);
  if (!contained) return not_found(c);
  auto file = OpenRegularFile(root, *contained);
  if (!file) return not_found(c);

  std::time_t modified = file->status.st_mtime;
  auto size = static_cast<std::uint64_t>(file->status.st_size);
  // Set before the preconditions so that 412 and 304 carry it too.
  c.SetHeader("Last-Modified", FormatHttpDate(modified));
  switch (CheckPreconditions(c, modified)) {
    case Precondition::kFailed: return c.Status(412);
    case Precondition::kNotModified: return c.Status(304);
    case Precondition::kServe: break;
  }

  c.SetHeader("Accept-Ranges", "bytes");
  ByteRange range = RequestedRange(c, modified, size);
  if (range.kind == ByteRange::Kind::kUnsatisfiable) {
    c.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    return c.Text(416, "text/plain; charset=utf-8", "416 Range Not Satisfiable");
  }
  c.SetHeader("Content-Type", ContentType(*contained, file->fd.get()));
  if (range.kind == ByteRange::Kind::kPart) {
    c.SetHeader("Content-Range", ContentRange(range.offset, range.length, size));
    return c.File(206, {std::move(file->fd), range.offset, range.length});
  }
  c.File(200, {std::move(file->fd), 0, size});
}

Step StaticFiles(std::filesystem::path root, std::string param) {
  return [root = std::move(root), param = std::move(param)](Context& c) { ServeFile(c, root, c.Param(param)); };
}

}  // namespace web
