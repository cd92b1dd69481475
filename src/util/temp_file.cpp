/*
 * Creates a uniquely named file and ties its removal to the object that holds its path. An empty
 * path means nothing to remove, which is how moves pass on that duty.
 */
#include "util/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace util {

std::optional<TempFile> TempFile::Create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "events-api-XXXXXX").string();
  // mkostemp writes the chosen name over the X's in place, so name is the real path afterwards.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return TempFile(std::move(name), UniqueFd(fd));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far loses its owner here, so it is removed before its path is overwritten.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace util
