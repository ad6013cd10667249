// The sign-in entry against a real gnome-keyring on the test's private session bus.
#include "signin/keyring.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "store_view.h"
#include "tovik/build_settings.h"

namespace tovik::signin {
namespace {

using testing::StoreView;
using testing::StoredItem;

const KeyringTarget kTarget = signin_keyring_target();
const std::string kRecord = R"({"v":1,"user_id":"u-1","refresh_token":"rt-aaaaaaaaaaaaaaaa","updated_at":5})";

std::map<std::string, std::string> full_attributes() {
  return {{"service", kTarget.service}, {"username", "shared"}, {"target", "default"}};
}

// Every case starts from a keyring without items of the sign-in service.
class SigninKeyring : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  static void clear() { StoreView().clear(kTarget.service); }
};

std::optional<std::string> read_ok(const KeyringEntry& entry) {
  auto read = entry.read();
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
  return read.ok() ? *read : std::nullopt;
}

TEST_F(SigninKeyring, TargetNamesTheSharedUserOfTheMakersService) {
  EXPECT_EQ(kTarget.service, settings::kSigninServiceName);
  EXPECT_EQ(kTarget.user, "shared");
  EXPECT_TRUE(kTarget.service.ends_with(".desktop.signin"));
}

TEST_F(SigninKeyring, EmptyStoreHasNoEntryAndDeleteIsDone) {
  KeyringEntry entry(kTarget);
  EXPECT_EQ(read_ok(entry), std::nullopt);
  auto removed = entry.remove();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(delete_shared_record(kTarget).ok());
}

TEST_F(SigninKeyring, StoreCreatesTheOneItemEveryShellLooksFor) {
  StoreView view;
  ASSERT_TRUE(store_shared_record(kTarget, kRecord).ok());

  auto items = view.items("default");
  ASSERT_EQ(items.size(), 1u);
  StoredItem item = items[0];
  // gnome-keyring itself marks items that carry no schema as generic once it has read its
  // file back; the entry sends the label and these four attributes only.
  if (item.attributes["xdg:schema"] == "org.freedesktop.Secret.Generic" || item.attributes["xdg:schema"].empty())
    item.attributes.erase("xdg:schema");
  EXPECT_EQ(item.attributes,
            (std::map<std::string, std::string>{{"service", kTarget.service},
                                                {"username", "shared"},
                                                {"target", "default"},
                                                {"application", "tovik-signin"}}));
  const std::string label_head = "shared@" + kTarget.service + ":default (";
  EXPECT_EQ(item.label.substr(0, label_head.size()), label_head);
  EXPECT_EQ(item.label.back(), ')');
  EXPECT_EQ(item.secret, kRecord);
  EXPECT_EQ(item.content_type, "text/plain");
}

TEST_F(SigninKeyring, SecondStoreReplacesTheSecretInPlace) {
  StoreView view;
  KeyringEntry entry(kTarget);
  ASSERT_TRUE(entry.store(kRecord).ok());
  const auto first = view.items("default");
  const std::string next = "{\"v\":1,\"note\":\"ذخیره\"}";  // non-ASCII survives the trip
  ASSERT_TRUE(entry.store(next).ok());
  const auto second = view.items("default");
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(read_ok(entry), next);

  auto removed = entry.remove();
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  EXPECT_EQ(read_ok(entry), std::nullopt);
  EXPECT_EQ(view.items("default").size(), first.size() - 1);
}

// Rule two: in the default collection the service and user name the entry, whatever the
// target, and it is replaced and deleted where it stands.
TEST_F(SigninKeyring, ItemOfTheDefaultCollectionWithAnyTargetIsTheEntry) {
  const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
      {"no target", {{"service", kTarget.service}, {"username", "shared"}}},
      {"another target", {{"service", kTarget.service}, {"username", "shared"}, {"target", "work"}}},
  };
  for (const auto& [name, attributes] : cases) {
    SCOPED_TRACE(name);
    StoreView view;
    view.add("default", attributes, "made elsewhere");
    KeyringEntry entry(kTarget);
    EXPECT_EQ(read_ok(entry), "made elsewhere");

    ASSERT_TRUE(entry.store(kRecord).ok());
    auto items = view.items("default");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, kRecord);
    EXPECT_EQ(items[0].attributes.count("target"), attributes.count("target")) << "replacing keeps the attributes";
    EXPECT_EQ(items[0].attributes["target"], attributes.count("target") ? attributes.at("target") : "");
    EXPECT_EQ(items[0].label, "made by another client");

    auto removed = entry.remove();
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    EXPECT_TRUE(view.items("default").empty());
  }
}

// With no default collection rule two cannot look, and there is nowhere to create the item:
// every operation fails rather than finding nothing. An item of rule one is still found.
TEST_F(SigninKeyring, DefaultAliasNamingNoCollection) {
  StoreView view;
  view.unset_alias("default");
  KeyringEntry entry(kTarget);
  auto read = entry.read();
  ASSERT_FALSE(read.ok()) << "no entry is not what the store said";
  EXPECT_NE(read.error().find("default collection"), std::string::npos) << read.error();
  EXPECT_FALSE(entry.store(kRecord).ok());
  EXPECT_FALSE(entry.remove().ok());
  EXPECT_FALSE(delete_shared_record(kTarget).ok());
  EXPECT_TRUE(view.items("session").empty()) << "nothing was created elsewhere";

  view.add("session", full_attributes(), "in the session collection");
  EXPECT_EQ(read_ok(entry), "in the session collection");
  ASSERT_TRUE(entry.store(kRecord).ok());
  EXPECT_EQ(view.items("session")[0].secret, kRecord);
}

// Rule one searches every collection; rule two only the default one.
TEST_F(SigninKeyring, ItemsOfAnotherCollection) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> attributes;
    bool is_entry;
  };
  const Case cases[] = {
      {"other target", {{"service", kTarget.service}, {"username", "shared"}, {"target", "other"}}, false},
      {"no target", {{"service", kTarget.service}, {"username", "shared"}}, false},
      {"target default", full_attributes(), true},
      {"other user", {{"service", kTarget.service}, {"username", "someone"}, {"target", "default"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreView view;
    view.add("session", c.attributes, "in the session collection");
    KeyringEntry entry(kTarget);
    EXPECT_EQ(read_ok(entry), c.is_entry ? std::optional<std::string>("in the session collection")
                                         : std::nullopt);
    ASSERT_TRUE(entry.store(kRecord).ok());
    // The entry was replaced where it stood, or a new one was made in the default collection.
    EXPECT_EQ(view.items("default").size(), c.is_entry ? 0u : 1u);
    auto session = view.items("session");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].secret, c.is_entry ? kRecord : "in the session collection");
    auto removed = entry.remove();
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    EXPECT_EQ(view.items("session").size(), c.is_entry ? 0u : 1u) << "an item that is not the entry stays";
    EXPECT_TRUE(view.items("default").empty());
    clear();
  }
}

TEST_F(SigninKeyring, TwoMatchingItemsFailEveryOperation) {
  struct Layout {
    const char* name;
    const char* first_alias;
    std::map<std::string, std::string> first;
    const char* second_alias;
    std::map<std::string, std::string> second;
  };
  const std::map<std::string, std::string> no_target = {{"service", kTarget.service}, {"username", "shared"}};
  const Layout layouts[] = {
      {"two by the first rule, in two collections", "default", full_attributes(), "session", full_attributes()},
      {"two by the second rule", "default", no_target, "default", no_target},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    StoreView view;
    view.add(l.first_alias, l.first, "one");
    view.add(l.second_alias, l.second, "two");
    KeyringEntry entry(kTarget);
    EXPECT_FALSE(entry.read().ok());
    EXPECT_FALSE(entry.store(kRecord).ok());
    EXPECT_FALSE(entry.remove().ok());
    EXPECT_FALSE(delete_shared_record(kTarget).ok());
    size_t left = view.items("default").size() + view.items("session").size();
    EXPECT_EQ(left, 2u) << "a failed operation must leave both items";
    for (auto& item : view.items("default")) EXPECT_NE(item.secret, kRecord);
    for (auto& item : view.items("session")) EXPECT_NE(item.secret, kRecord);
    clear();
  }
}

TEST_F(SigninKeyring, SecretThatIsNotUtf8FailsTheReadInsteadOfLookingAbsent) {
  StoreView view;
  view.add("default", full_attributes(), std::string("{\"v\":1,\"x\":\"\xff\xfe\"}"));
  auto read = KeyringEntry(kTarget).read();
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("UTF-8"), std::string::npos);
}

std::string keyring_password() {
  const char* password = std::getenv("TOVIK_E2E_KEYRING_PASSWORD");
  return password ? password : "";
}

// Headless gnome-keyring answers every unlock with a prompt it cannot show, and dismisses it:
// the operations must fail, never report a missing entry, and change nothing.
TEST_F(SigninKeyring, DismissedUnlockPromptFailsAndChangesNothing) {
  StoreView view;
  view.lock("default");
  EXPECT_FALSE(KeyringEntry(kTarget).store(kRecord).ok()) << "creating needs the collection unlocked";
  view.unlock("default", keyring_password());
  EXPECT_TRUE(view.items("default").empty());

  ASSERT_TRUE(store_shared_record(kTarget, kRecord).ok());
  view.lock("default");
  KeyringEntry entry(kTarget);
  auto read = entry.read();
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("dismissed"), std::string::npos);
  EXPECT_FALSE(entry.store("{\"v\":1}").ok());
  EXPECT_FALSE(entry.remove().ok());

  view.unlock("default", keyring_password());
  auto items = view.items("default");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, kRecord);
}

// Only an item found by the first rule is unlocked; one found by the second is used as it
// is, so a locked one fails without any prompt.
TEST_F(SigninKeyring, LockedItemWithoutTargetIsNotUnlocked) {
  StoreView view;
  view.add("default", {{"service", kTarget.service}, {"username", "shared"}}, "made elsewhere");
  view.lock("default");
  auto read = KeyringEntry(kTarget).read();
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("locked"), std::string::npos) << read.error();
  EXPECT_EQ(read.error().find("dismissed"), std::string::npos) << "no unlock may be tried";
  view.unlock("default", keyring_password());
  EXPECT_EQ(read_ok(KeyringEntry(kTarget)), "made elsewhere");
}

}  // namespace
}  // namespace tovik::signin
