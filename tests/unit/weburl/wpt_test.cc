// Every case of the web-platform-tests URL data: the parser's components and failures must
// be the ones the browsers agree on.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "weburl/url.h"

namespace {

using nlohmann::json;

// Cases this build cannot pass, keyed by input (UTF-8), with the reason. ICU 72 (Debian 12, and the
// ICU that WebKitGTK loads here) carries the UTS #46 mapping data of Unicode 15.0; these
// hosts need the later tables, where the characters are ignored or mapped differently.
const std::map<std::string, std::string>& known_failures() {
  static const std::string kNewerTables =
      "needs UTS #46 data newer than Unicode 15.0 (ICU 72 rejects or maps it otherwise)";
  static const std::map<std::string, std::string> cases = {
      {"look\u180Eout.net", kNewerTables + ": U+180E is ignored now"},
      {"look\u206Bout.net", kNewerTables + ": U+206B is ignored now"},
      {"\u04C0.com", kNewerTables + ": U+04C0 maps to U+04CF now"},
      {"\U0002F868.com", kNewerTables + ": U+2F868 maps to U+36FC now"},
      {"\u2183.com", kNewerTables + ": U+2183 is valid now"},
      {"\u1E9E.com", kNewerTables + ": U+1E9E maps to U+00DF, not \"ss\""},
      {"\u1E9E.foo.com", kNewerTables + ": U+1E9E maps to U+00DF, not \"ss\""},
  };
  return cases;
}

json load(const std::string& name) {
  std::ifstream file(std::string(TOVIK_TESTDATA_DIR) + "/" + name);
  EXPECT_TRUE(file.good()) << name;
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

// Compares every component of `url` with the expectation; returns the differences.
std::string differences(const weburl::Url& url, const json& want) {
  std::string out;
  auto check = [&](const char* name, const std::string& got) {
    if (!want.contains(name)) return;
    std::string expected = want[name].get<std::string>();
    if (got != expected) out += std::string(name) + ": got \"" + got + "\", want \"" + expected + "\"\n";
  };
  check("href", url.href());
  check("origin", url.origin());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host());
  check("hostname", url.hostname());
  check("port", url.port());
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  return out;
}

struct Tally {
  int passed = 0, total = 0, known = 0;
};

void run_case(const std::string& key, const std::string& input, const json& base,
              const json& want, Tally& tally) {
  ++tally.total;
  std::optional<weburl::Url> url;
  if (base.is_string()) {
    url = weburl::parse(input, base.get<std::string>());
  } else {
    url = weburl::parse(input);
  }
  std::string problem;
  if (want.value("failure", false)) {
    if (url) problem = "parsed as \"" + url->href() + "\", want failure\n";
  } else if (!url) {
    problem = "failed, want \"" + want.value("href", std::string("?")) + "\"\n";
  } else {
    problem = differences(*url, want);
  }
  if (problem.empty()) {
    ++tally.passed;
    EXPECT_EQ(known_failures().count(key), 0u)
        << "\"" << key << "\" passes now: take it off the list of known failures";
    return;
  }
  if (known_failures().count(key) != 0) {
    ++tally.known;
    return;
  }
  ADD_FAILURE() << "input \"" << input << "\" base " << base.dump() << "\n" << problem;
}

TEST(WptUrl, EveryCaseOfUrlTestData) {
  json cases = load("urltestdata.json");
  Tally tally;
  for (const json& item : cases) {
    if (!item.is_object()) continue;
    std::string input = item["input"].get<std::string>();
    run_case(input, input, item["base"], item, tally);
  }
  std::cout << "urltestdata.json: " << tally.passed << " of " << tally.total << " cases passed ("
            << tally.known << " listed as known failures)\n";
  EXPECT_EQ(tally.total, 891);
  EXPECT_EQ(tally.passed + tally.known, tally.total);
}

// The host parser through the URL parser, as the suite intends: the input is a host of an
// https URL, and a failure is a failure of the whole URL.
TEST(WptUrl, EveryCaseOfToAscii) {
  json cases = load("toascii.json");
  Tally tally;
  for (const json& item : cases) {
    if (!item.is_object()) continue;
    std::string input = item["input"].get<std::string>();
    json want;
    if (item["output"].is_null()) {
      want["failure"] = true;
    } else {
      std::string host = item["output"].get<std::string>();
      want["host"] = host;
      want["hostname"] = host;
      want["pathname"] = "/x";
      want["href"] = "https://" + host + "/x";
    }
    run_case(input, "https://" + input + "/x", nullptr, want, tally);
  }
  std::cout << "toascii.json: " << tally.passed << " of " << tally.total << " cases passed ("
            << tally.known << " listed as known failures)\n";
  EXPECT_GT(tally.total, 0);
  EXPECT_EQ(tally.passed + tally.known, tally.total);
}

}  // namespace

namespace {

// The record is one serialisation plus offsets: putting the getters back together must give
// href again, and parsing href must give href again.
TEST(WptUrl, EverySerialisationIsStableAndReassembles) {
  json cases = load("urltestdata.json");
  int parsed = 0;
  for (const json& item : cases) {
    if (!item.is_object()) continue;
    std::string input = item["input"].get<std::string>();
    auto url = item["base"].is_string() ? weburl::parse(input, item["base"].get<std::string>())
                                        : weburl::parse(input);
    if (!url) continue;
    ++parsed;
    auto again = weburl::parse(url->href());
    ASSERT_TRUE(again.has_value()) << input << " -> " << url->href();
    EXPECT_EQ(again->href(), url->href()) << input;

    std::string whole = url->protocol();
    if (url->has_host()) {
      whole += "//";
      if (!url->username().empty() || !url->password().empty()) {
        whole += url->username();
        if (!url->password().empty()) whole += ":" + url->password();
        whole += "@";
      }
      whole += url->host();
    } else if (!url->has_opaque_path() && url->pathname().rfind("//", 0) == 0) {
      whole += "/.";
    }
    whole += url->pathname();
    // An empty query or fragment reads as "" but still shows in href.
    std::string_view rest = std::string_view(url->href()).substr(whole.size());
    if (url->search().empty() && rest.substr(0, 1) == "?") whole += "?";
    whole += url->search();
    if (url->hash().empty() && url->href().size() == whole.size() + 1) whole += "#";
    whole += url->hash();
    EXPECT_EQ(whole, url->href()) << input;
  }
  EXPECT_GT(parsed, 600);
}

}  // namespace
