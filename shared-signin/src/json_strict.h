// The strict reader of the stored sign-in record's JSON text.
#pragma once

#include <string_view>

#include "signin/record.h"
#include "tovik/result.h"

namespace tovik::signin::detail {

// The four fields from an object (any member order, unknown members skipped, no known key
// twice) or an array of three or four elements, with JSON white space only around it.
// The texts come back decoded; the record rules are not applied here. The error names
// what was wrong, for tests: callers drop it.
Result<SharedRecord> read_record_json(std::string_view text);

}  // namespace tovik::signin::detail
