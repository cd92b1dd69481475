#pragma once
// Image upload: the file is stored under the uploads directory and served
// from there.
#include "web/context.h"

namespace controllers {

// The directory, relative to the working directory, that uploaded images are
// stored in, and the path they are served under (kUploadPath + "/" + name).
inline constexpr const char* kUploadDir = "uploads";
inline constexpr const char* kUploadPath = "/uploads";

void UploadImage(web::Context& c);  // POST /upload/image

}  // namespace controllers
