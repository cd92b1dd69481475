// The request body reader and its validation: any bytes as a body bound into
// a record with one field of every kind a body can hold, then validated.
// Properties: nothing crashes or reads out of bounds, every text that was
// bound is valid UTF-8 (bound texts are stored and written back as JSON),
// and a failure always comes with a non-empty text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "json/binding.h"

namespace {

struct Record {
  std::uint64_t id = 0;
  std::int64_t count = 0;
  double cost = 0;
  bool active = false;
  std::string email;
  std::string name;
  util::Time starts;
  std::optional<std::uint64_t> category_id;
  std::optional<std::string> reason;
  std::optional<util::Time> ends;
  std::optional<std::vector<std::string>> pages;
  std::optional<std::vector<std::uint64_t>> ids;

  std::vector<json::BodyField> Fields() {
    return {
        {"ID", "id", &id, "required"},
        {"Count", "count", &count, "min=1"},
        {"Cost", "cost", &cost, ""},
        {"Active", "active", &active, ""},
        {"Email", "email", &email, "required,email"},
        {"Name", "name", &name, "required,min=2"},
        {"Starts", "starts", &starts, ""},
        {"CategoryID", "category_id", &category_id, ""},
        {"Reason", "reason", &reason, ""},
        {"Ends", "ends", &ends, ""},
        {"Pages", "pages", &pages, ""},
        {"IDs", "ids", &ids, ""},
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view body = fuzz::AsText(data, size);

  Record record;
  const std::optional<std::string> fault = json::BindAndValidate(body, "Record", record.Fields());
  if (fault) FUZZ_CHECK(!fault->empty());

  FUZZ_CHECK(fuzz::IsValidUtf8(record.email));
  FUZZ_CHECK(fuzz::IsValidUtf8(record.name));
  if (record.reason) FUZZ_CHECK(fuzz::IsValidUtf8(*record.reason));
  if (record.pages) {
    for (const std::string& page : *record.pages) FUZZ_CHECK(fuzz::IsValidUtf8(page));
  }

  // The address rule on its own, over the raw bytes.
  (void)json::IsEmailAddress(body);
  return 0;
}
