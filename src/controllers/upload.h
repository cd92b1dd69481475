#pragma once
// Image upload: the file is stored under the uploads directory and served
// from there.
#include <string>

#include "web/context.h"

namespace controllers {

// The directory that uploaded images are stored in ("uploads", relative to
// the working directory, unless set at start), and the path they are served
// under (kUploadPath + "/" + name). Several server processes may share the
// directory: a stored name is never replaced, whichever process stores it.
inline constexpr const char* kUploadPath = "/uploads";
const std::string& UploadDir();
// Once at start, before the routes are set up.
void SetUploadDir(std::string dir);

void UploadImage(web::Context& c);  // POST /upload/image

}  // namespace controllers
