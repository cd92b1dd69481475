#pragma once
// A file of our own in the temporary directory ($TMPDIR, else /tmp), open
// for reading and writing, readable by this user only, and removed when its
// owner goes away.
#include <filesystem>
#include <optional>

#include "util/unique_fd.h"

namespace util {

class TempFile {
 public:
  // nullopt when the file cannot be created.
  static std::optional<TempFile> Create();

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // Hands the open descriptor to a new owner; the file is still removed here.
  UniqueFd TakeFd() { return std::move(fd_); }

 private:
  TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace util
