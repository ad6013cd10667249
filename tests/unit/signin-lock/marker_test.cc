// The sign-out marker on real files.
#include "signin/signout_marker.h"

#include <gtest/gtest.h>

#include <limits>

#include "lock_fixture.h"
#include "signin/record.h"

namespace tovik::signin {
namespace {

using testing::slurp;
using testing::spit;
using Marker = testing::DirTest;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST_F(Marker, ReadsOnlyA64BitDecimalBetweenWhiteSpace) {
  // Text that is not one whole decimal reads as 0, the same answer as no file. One above the
  // largest value also gives 0 instead of being clamped. Some literals are split because a hex
  // escape would swallow the digit after it.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"42\n", 42},
      {"  +5 ", 5},
      {"-5", -5},
      {"\t\r\n7\n\n", 7},
      {"\xc2\xa0" "8\xe2\x80\x83", 8},  // no-break space and em space are Unicode white space
      {"9223372036854775807\n", kMax},
      {"-9223372036854775808\n", kMin},
      {"9223372036854775808", 0},
      {"12345678901234567890", 0},
      {"12a", 0},
      {"1 2", 0},
      {"", 0},
      {"\n", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"1.5", 0},
      {"0x10", 0},
      {"\xff" "1", 0},  // not UTF-8
      {"\xd9\xa1", 0},  // a digit, but not an ASCII one
  };
  for (const auto& [text, want] : cases) {
    spit(root_ / "signed-out-at", text);
    EXPECT_EQ(read_signed_out_at(root_), want) << text;
  }
  // The file has to go first, because a directory cannot be created under a name that a file still
  // holds.
  std::filesystem::remove(root_ / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(root_), 0) << "no file";
  std::filesystem::create_directory(root_ / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(root_), 0) << "a directory in its place";
}

// The expected value is the larger of the clock and the old value plus one. At 9223372036854775807
// the plus one wraps to the smallest value, so the clock wins again.
TEST_F(Marker, WriteAlwaysGrowsAndWrapsAtTheLargest) {
  const auto dir = root_ / "new" / "dir";
  struct Case {
    const char* what;
    std::optional<std::string> before;  // the marker's text before the write
    std::optional<std::int64_t> want;   // nothing: the clock's value
  };
  // One hour ahead in milliseconds, so the clock cannot catch up before the write and the result
  // must be exactly future + 1.
  const std::int64_t future = now_ms() + 3600000;
  const Case cases[] = {
      {"no marker", std::nullopt, std::nullopt},
      {"in the past", "1000\n", std::nullopt},
      {"in the future", std::to_string(future) + "\n", future + 1},
      {"at the largest value", "9223372036854775807\n", std::nullopt},
      {"at the smallest value", "-9223372036854775808\n", std::nullopt},
      {"garbage", "soon\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With no earlier text the directory stays absent, so the write has to create both levels
    // itself.
    std::filesystem::remove_all(dir);
    if (c.before) {
      std::filesystem::create_directories(dir);
      spit(dir / "signed-out-at", *c.before);
    }
    const auto lo = now_ms();
    write_signed_out_at(dir);
    const auto hi = now_ms();
    const std::string text = slurp(dir / "signed-out-at");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::int64_t got = std::stoll(text);
    // std::stoll ignores trailing text and accepts leading blanks or zeros; the round trip rules
    // those out.
    EXPECT_EQ(std::to_string(got) + "\n", text);
    if (c.want) {
      EXPECT_EQ(got, *c.want);
    } else {
      EXPECT_GE(got, lo);
      EXPECT_LE(got, hi);
    }
  }
}

// Many of these writes can fall within one millisecond, where the clock alone would repeat a
// value.
TEST_F(Marker, BackToBackWritesStillGrow) {
  std::int64_t last = read_signed_out_at(root_);
  for (int i = 0; i < 200; ++i) {
    write_signed_out_at(root_);
    const auto now = read_signed_out_at(root_);
    ASSERT_GT(now, last);
    last = now;
  }
}

TEST_F(Marker, UnwritableMarkerChangesNothing) {
  std::filesystem::create_directory(root_ / "signed-out-at");
  write_signed_out_at(root_);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "signed-out-at"));
  spit(root_ / "plain", "");
  write_signed_out_at(root_ / "plain");  // a directory that cannot exist
  EXPECT_EQ(slurp(root_ / "plain"), "");
}

}  // namespace
}  // namespace tovik::signin
