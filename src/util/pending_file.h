#pragma once
// A file that is written first and given its name only once complete: until
// Publish() succeeds it has no name in its directory (or, where the file
// system cannot do that, a hidden temporary name), and a file never published
// disappears when this object goes away. Publishing never replaces an
// existing file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util {

class PendingFile {
 public:
  // A new empty file in dir (which must exist), permissions 0666 before the
  // umask; nullopt when it cannot be created.
  static std::optional<PendingFile> Create(const std::filesystem::path& dir);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  bool Write(std::string_view bytes);  // all of them, or false

  enum class Publish { Done, NameTaken, Failed };
  // Gives the file the name within its directory, unless that name exists.
  Publish PublishAs(const std::string& name);

 private:
  PendingFile(int dir_fd, int fd, std::string temp_name) : dir_fd_(dir_fd), fd_(fd), temp_name_(std::move(temp_name)) {}

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temp_name_;  // empty for an unnamed file
  bool published_ = false;
};

}  // namespace util
