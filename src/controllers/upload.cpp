#include "controllers/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "json/writer.h"
#include "util/crypto.h"
#include "util/pending_file.h"
#include "util/unique_fd.h"
#include "web/multipart.h"

namespace controllers {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxNameTries = 1000;
// A random part is tried this often when every numbered name is taken.
constexpr int kRandomNameTries = 16;
// The longest client file name taken: the stored name adds at most 29 bytes
// ("<seconds>_<random>_") and a directory entry holds at most 255.
constexpr std::size_t kMaxNameBytes = 200;
const std::string kNameTooLong = "File name too long (at most " + std::to_string(kMaxNameBytes) + " bytes)";

// The client's file name without any directories, either kind of separator.
std::string LastPathComponent(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool IsImageName(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".webp";
}

std::string& ChosenUploadDir() {
  static std::string dir = "uploads";
  return dir;
}

// The upload directory, rwxr-x--- whether it is new or not.
bool PrepareUploadDir() {
  std::error_code ec;
  fs::create_directories(UploadDir(), ec);
  if (ec) return false;
  return ::chmod(UploadDir().c_str(), 0750) == 0;
}

// Takes the first file of the field "file" from the parts streaming past and
// writes its bytes to a pending file when its name is an allowed one.
class ImageReceiver : public web::MultipartReceiver {
 public:
  void OnPartBegin(const web::PartHeaders& h) override {
    in_image_ = false;
    // A part without a file name is a plain form value, not a file.
    if (filename_ || h.name != "file" || !h.filename || h.filename->empty()) return;
    filename_ = LastPathComponent(*h.filename);
    if (!IsImageName(*filename_) || filename_->size() > kMaxNameBytes) return;
    auto created = PrepareUploadDir() ? util::PendingFile::Create(UploadDir()) : std::nullopt;
    if (!created) {
      write_failed_ = true;
      return;
    }
    file_.emplace(std::move(*created));
    in_image_ = true;
  }
  void OnPartData(std::string_view bytes) override {
    if (in_image_ && !write_failed_ && !file_->Write(bytes)) write_failed_ = true;
  }
  void OnPartEnd() override { in_image_ = false; }

  const std::optional<std::string>& filename() const { return filename_; }
  bool write_failed() const { return write_failed_; }
  std::optional<util::PendingFile>& file() { return file_; }

 private:
  std::optional<std::string> filename_;
  std::optional<util::PendingFile> file_;
  bool in_image_ = false;
  bool write_failed_ = false;
};

// Feeds the request body to the parser piece by piece: from the file the
// server streamed it to, or from memory when it was kept there. nullopt when
// the streamed body cannot be read back.
std::optional<web::MultipartParser::Status> ReadBody(const web::Context& c, web::MultipartParser& parser) {
  constexpr std::size_t kChunk = 64 * 1024;
  if (!c.BodyFile().empty()) {
    util::UniqueFd fd(::open(c.BodyFile().c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::vector<char> buffer(kChunk);
    while (true) {
      ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      auto status = parser.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (status != web::MultipartParser::Status::More) return status;
    }
    return parser.Finish();
  }
  std::string_view body = c.Body();
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    auto status = parser.Feed(body.substr(at, kChunk));
    if (status != web::MultipartParser::Status::More) return status;
  }
  return parser.Finish();
}

// "<seconds>_<16 random hex digits>_<name>"; nullopt when the system has no
// random bytes to give.
std::optional<std::string> RandomName(std::int64_t now, const std::string& name) {
  std::string bytes;
  try {
    bytes = util::RandomBytes(8);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string random;
  for (unsigned char b : bytes) random += {kHex[b >> 4], kHex[b & 15]};
  return std::to_string(now) + "_" + random + "_" + name;
}

// Publishes the file as "<seconds>_<name>"; when that name is taken, under
// the next free number, so no earlier upload is ever replaced. When the
// numbered names are all taken (someone keeps uploading this name), the
// name gets a random part instead, so nobody can block a name for others.
std::optional<std::string> PublishUnderFreeName(util::PendingFile& file, const std::string& name) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (int i = 0; i < kMaxNameTries + kRandomNameTries; ++i) {
    std::optional<std::string> stored =
        i < kMaxNameTries ? std::to_string(now + i) + "_" + name : RandomName(now, name);
    if (!stored) return std::nullopt;
    switch (file.PublishAs(*stored)) {
      case util::PendingFile::Publish::Done: return stored;
      case util::PendingFile::Publish::NameTaken: continue;
      case util::PendingFile::Publish::Failed: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::string& UploadDir() { return ChosenUploadDir(); }
void SetUploadDir(std::string dir) { ChosenUploadDir() = std::move(dir); }

void UploadImage(web::Context& c) {
  const std::string no_file = "No file uploaded";
  auto boundary = web::FormDataBoundary(c.Header("Content-Type"));
  if (!boundary) return c.Error(400, no_file);

  ImageReceiver receiver;
  web::MultipartParser parser(*boundary, receiver);
  auto read = ReadBody(c, parser);
  if (!read) return c.Error(500, "Failed to save file");
  if (*read != web::MultipartParser::Status::Done) return c.Error(400, no_file);
  if (!receiver.filename()) return c.Error(400, no_file);

  const std::string& name = *receiver.filename();
  if (name.find('\0') != std::string::npos) return c.Error(400, no_file);
  if (!IsImageName(name)) return c.Error(400, "Only image files are allowed (jpg, jpeg, png, gif, webp)");
  if (name.size() > kMaxNameBytes) return c.Error(400, kNameTooLong);
  if (receiver.write_failed() || !receiver.file()) return c.Error(500, "Failed to save file");

  auto stored = PublishUnderFreeName(*receiver.file(), name);
  if (!stored) return c.Error(500, "Failed to save file");
  c.JSON(200, json::Object().Set("url", std::string(kUploadPath) + "/" + *stored).Render());
}

}  // namespace controllers
