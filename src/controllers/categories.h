#pragma once
// The shared list of event categories.
#include "web/context.h"

namespace controllers {

void GetCategories(web::Context& c);   // GET /categories
void CreateCategory(web::Context& c);  // POST /categories
void UpdateCategory(web::Context& c);  // PUT /categories/:id
void DeleteCategory(web::Context& c);  // DELETE /categories/:id

}  // namespace controllers
