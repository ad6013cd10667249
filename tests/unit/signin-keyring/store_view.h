// Direct libsecret access to the test's own gnome-keyring, to arrange and inspect items
// independently of the entry under test.
#pragma once

#include <libsecret/secret.h>

#include <map>
#include <string>
#include <vector>

namespace tovik::signin::testing {

struct StoredItem {
  std::string path;
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
  std::string content_type;
  bool locked = false;
};

class StoreView {
 public:
  StoreView();
  ~StoreView();
  StoreView(const StoreView&) = delete;
  StoreView& operator=(const StoreView&) = delete;

  // Items of the collection an alias names ("default" or "session").
  std::vector<StoredItem> items(const char* alias);
  // Makes an item the way another client might: any attributes, any bytes.
  void add(const char* alias, const std::map<std::string, std::string>& attributes, const std::string& secret,
           const char* label = "made by another client");
  // Deletes every item of the service, in any collection.
  void clear(const std::string& service);
  void lock(const char* alias);
  // Points the alias at no collection at all.
  void unset_alias(const char* alias);
  // Unlocks without a prompt, as a desktop session does at log-in.
  void unlock(const char* alias, const std::string& password);

 private:
  SecretCollection* collection(const char* alias);
  SecretService* service_ = nullptr;
};

}  // namespace tovik::signin::testing
