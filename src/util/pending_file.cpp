/*
 * Builds a file out of sight and links it under its final name once the caller is done. Create
 * keeps the directory open, and the final name is resolved against that descriptor, so a directory
 * renamed meanwhile still receives the file. The temporary name, empty or not, decides how
 * PublishAs links and what the destructor removes.
 */
#include "util/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "util/crypto.h"

namespace util {

namespace {

// A hidden name for file systems without unnamed files.
std::string TemporaryName() {
  std::string name = ".upload-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : RandomBytes(12)) name += kHex[b >> 4], name += kHex[b & 15];
  return name;
}

}  // namespace

std::optional<PendingFile> PendingFile::Create(const std::filesystem::path& dir) {
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) return PendingFile(dir_fd, fd, "");
  // These codes can mean that O_TMPFILE is not supported here, so a named file is tried; other
  // errors are final.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    ::close(dir_fd);
    return std::nullopt;
  }
  std::string name = TemporaryName();
  fd = ::openat(dir_fd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    ::close(dir_fd);
    return std::nullopt;
  }
  return PendingFile(dir_fd, fd, name);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      temp_name_(std::move(other.temp_name_)),
      published_(other.published_) {
  // With both descriptors at -1 and no name left, the source's destructor has nothing to do.
  other.temp_name_.clear();
}

PendingFile::~PendingFile() {
  // Right after publishing too: the link gave the file a second name, and only the temporary one
  // goes.
  if (!temp_name_.empty() && dir_fd_ >= 0) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool PendingFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // Interrupted before any byte was taken, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

PendingFile::Publish PendingFile::PublishAs(const std::string& name) {
  if (published_ || fd_ < 0) return Publish::Failed;
  // Both ways of linking fail with EEXIST rather than replace a file.
  int linked;
  if (temp_name_.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // AT_SYMLINK_FOLLOW links the open file behind the /proc entry, not the entry itself.
    linked = ::linkat(AT_FDCWD, self.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    linked = ::linkat(dir_fd_, temp_name_.c_str(), dir_fd_, name.c_str(), 0);
  }
  // NameTaken leaves published_ false, so the caller can try again with another name.
  if (linked != 0) return errno == EEXIST ? Publish::NameTaken : Publish::Failed;
  published_ = true;
  return Publish::Done;
}

}  // namespace util
