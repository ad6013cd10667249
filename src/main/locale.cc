/*
 * Chooses between two window titles from the process environment. The first non-blank value of
 * LC_ALL, LC_MESSAGES and LANG settles whether a locale is set; only if it is, and is not a C or
 * POSIX one, may the first entry of LANGUAGE replace it as the tag tested for Persian. Nothing is
 * cached, so each call reads the environment again.
 */
#include "locale.h"

#include <array>
#include <optional>

#include "utf8.h"

namespace tovik {
namespace {

constexpr std::array<std::string_view, 5> kPersianLanguageCodes = {"fa", "fas", "per", "pes",
                                                                   "prs"};

// The returned view may point into storage, so the caller's string has to outlive it; both callers
// copy the result out first.
std::optional<std::string_view> trimmed_env(const char* name, std::string& storage) {
  auto value = utf8_env(name);
  if (!value) return std::nullopt;
  storage = std::move(*value);
  return trim_unicode_space(storage);
}

std::optional<std::string> locale_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string storage;
    auto value = trimmed_env(name, storage);
    if (value && !value->empty()) return std::string(*value);
  }
  return std::nullopt;
}

std::optional<std::string> first_language_tag() {
  std::string storage;
  auto list = trimmed_env("LANGUAGE", storage);
  if (!list) return std::nullopt;
  std::string_view rest = *list;
  for (;;) {
    std::size_t colon = rest.find(':');
    auto element = trim_unicode_space(rest.substr(0, colon));
    if (element && !element->empty()) return std::string(*element);
    if (colon == std::string_view::npos) break;
    // Blank entries are stepped over: ":fa" yields an empty element first, then "fa".
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

bool is_persian_locale(std::string_view tag) {
  auto trimmed = trim_unicode_space(tag);
  if (!trimmed || trimmed->empty()) return false;
  // "fa_IR.UTF-8" is cut at index 2 to "fa"; with no separator the whole tag stays.
  std::string code(trimmed->substr(0, trimmed->find_first_of("-.@_")));
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view persian : kPersianLanguageCodes) {
    if (code == persian) return true;
  }
  return false;
}

std::string window_title_for_locale() {
  auto locale = locale_from_environment();
  if (!locale) return std::string(WINDOW_TITLE_EN);
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) {
    return std::string(WINDOW_TITLE_EN);
  }
  std::string tag = first_language_tag().value_or(*locale);
  return std::string(is_persian_locale(tag) ? WINDOW_TITLE_FA : WINDOW_TITLE_EN);
}

}  // namespace tovik
