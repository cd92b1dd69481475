#pragma once
// JSON Schemas of the stored records' JSON forms, read from the records' own
// descriptions, for the complete API description.
#include <string>
#include <vector>

#include "json/writer.h"

namespace docs {

// Writes one "Name": {schema} member per stored record into an open object.
void WriteRecordSchemas(json::Writer& w);

// "Record.key" of every association whose schema is not known here; empty
// when each one is.
std::vector<std::string> UndescribedAssociations();

}  // namespace docs
