// Loading the shared record from a real gnome-keyring on the test's own session bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>
#include <vector>

#include "quiet_stderr.h"
#include "signin/keyring.h"
#include "signin/record.h"

namespace tovik::signin {
namespace {

const KeyringTarget kTarget = signin_keyring_target();

// Items made straight through libsecret, the way another client of the store might.
class LoadRecord : public testing::QuietStderrTest {
 protected:
  // A fatal failure here skips the test body but not TearDown, which therefore has to cope with a
  // null service_.
  void SetUp() override {
    QuietStderrTest::SetUp();
    allow_log_lines();  // the store's own client may warn; never with a secret
    service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(delete_shared_record(kTarget).ok());
    clear_all();
  }
  void TearDown() override {
    clear_all();
    if (service_) g_object_unref(service_);
    // The base class goes last, so that whatever the cleanup writes to standard error is still
    // captured and checked for secrets.
    QuietStderrTest::TearDown();
  }

  // Stores the bytes as given, with no record rules applied, under the attributes by which
  // load_shared_record finds the shared entry.
  void add_item(const std::string& secret_bytes) {
    GError* error = nullptr;
    SecretCollection* c = secret_collection_for_alias_sync(service_, "default", SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(c, nullptr) << (error ? error->message : "");
    // The table has no free functions and only borrows its strings, so the unref below leaves
    // kTarget's text alone.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer)kTarget.service.c_str());
    g_hash_table_insert(attrs, (gpointer) "username", (gpointer)kTarget.user.c_str());
    g_hash_table_insert(attrs, (gpointer) "target", (gpointer) "default");
    SecretValue* value = secret_value_new(secret_bytes.data(), gssize(secret_bytes.size()), "text/plain");
    // Without the replace flag, a second item with equal attributes is added beside the first; the
    // case of two matching items depends on that.
    SecretItem* item = secret_item_create_sync(c, nullptr, attrs, "arranged by a test", value, SECRET_ITEM_CREATE_NONE,
                                               nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(c);
    ASSERT_NE(item, nullptr) << (error ? error->message : "");
    g_object_unref(item);
  }

  void clear_all() {
    if (!service_) return;
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer)kTarget.service.c_str());
    // Repeats until a call reports nothing removed; an error also returns false and ends the loop.
    // Matching on the service alone catches items whatever their other attributes.
    while (secret_service_clear_sync(service_, nullptr, attrs, nullptr, nullptr)) {
    }
    g_hash_table_unref(attrs);
  }

  SecretService* service_ = nullptr;
};

// The result has two layers: ok() tells whether the store could be read, and the optional inside
// tells whether a usable record was there.
TEST_F(LoadRecord, NoEntryIsAbsent) {
  auto loaded = load_shared_record(kTarget);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, std::nullopt);
}

TEST_F(LoadRecord, StoredRecordLoadsEqual) {
  auto made = new_shared_record(secret("u-42"), secret("rt.AAAA/BBBB+CCCC=="));
  ASSERT_TRUE(made);
  ASSERT_TRUE(store_shared_record(kTarget, shared_record_to_json(*made)).ok());
  auto loaded = load_shared_record(kTarget);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, made);
}

// Unusable secrets are absent, and they stay in the store as they were.
TEST_F(LoadRecord, UnusableSecretIsAbsentAndLeftAlone) {
  // After the plain non-JSON text, each row breaks one thing in an otherwise valid record: v is 2,
  // the user id holds a dot, or a byte-order mark comes first.
  const std::string secrets[] = {
      "not json",
      R"({"v":2,"user_id":"u-42","refresh_token":"0123456789abcdef"})",
      R"({"v":1,"user_id":"u.42","refresh_token":"0123456789abcdef"})",
      "\xef\xbb\xbf" R"({"v":1,"user_id":"u-42","refresh_token":"0123456789abcdef"})",
  };
  secret("0123456789abcdef");
  for (const auto& text : secrets) {
    ASSERT_TRUE(store_shared_record(kTarget, text).ok());
    auto loaded = load_shared_record(kTarget);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, std::nullopt) << text;
    // Reads the entry without the record parser, so the comparison covers the stored text itself.
    auto kept = KeyringEntry(kTarget).read();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, text);
  }
}

TEST_F(LoadRecord, StoreThatCannotBeUsedIsAFailureNotAbsent) {
  const std::string good = R"({"v":1,"user_id":"u-42","refresh_token":"0123456789abcdef"})";
  secret("0123456789abcdef");
  struct Case {
    const char* what;
    std::vector<std::string> items;
  };
  // In the first row byte 0xff takes the place of the token's last character. In the second both
  // items are valid, yet the load must fail rather than choose one.
  const Case cases[] = {
      {"secret not UTF-8", {"{\"v\":1,\"user_id\":\"u-42\",\"refresh_token\":\"0123456789abcde\xff\"}"}},
      {"two items match the entry", {good, good}},
  };
  for (const auto& c : cases) {
    // Without this, the first row's item would still match and the second row would find three.
    clear_all();
    for (const auto& item : c.items) add_item(item);
    auto loaded = load_shared_record(kTarget);
    ASSERT_FALSE(loaded.ok()) << c.what;
    EXPECT_FALSE(loaded.error().empty()) << c.what;
    EXPECT_EQ(loaded.error().find("0123456789abcdef"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace tovik::signin
