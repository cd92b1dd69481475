#pragma once
// Image upload: the file is stored under "uploads" and served from there.
#include "web/context.h"

namespace controllers {

void UploadImage(web::Context& c);  // POST /upload/image

}  // namespace controllers
