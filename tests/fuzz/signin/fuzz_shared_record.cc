// Any stored text: the reader never crashes, and a record it accepts writes back to the
// exact form, which reads again as the same record and writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signin/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovik::signin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = parse_shared_record(text);
  if (!record) return 0;
  if (record->v != 1 || !is_valid_user_id(record->user_id) || !is_valid_refresh_token(record->refresh_token)) {
    std::fprintf(stderr, "accepted a record that breaks the rules\n");
    std::abort();
  }
  const std::string written = shared_record_to_json(*record);
  const auto again = parse_shared_record(written);
  if (!again || !(*again == *record) || shared_record_to_json(*again) != written) {
    std::fprintf(stderr, "written record does not read back as itself\n");
    std::abort();
  }
  return 0;
}
