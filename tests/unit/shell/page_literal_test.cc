// The panel-address line run by a real script engine (JavaScriptCore).
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "main/main_window.h"
#include "main/startup.h"

namespace tovik {
namespace {

using namespace std::string_literals;

// The value a script engine reads from `window.__TK_PANEL_URL` after running the script's
// first line, as UTF-8 bytes.
std::string panel_url_seen_by_page(const std::string& script) {
  // Only this line is run. A raw newline left in the address would cut its string literal short
  // here and show up as a syntax exception. With no newline in the script, npos keeps the whole
  // text.
  std::string first_line = script.substr(0, script.find('\n'));
  JSCContext* context = jsc_context_new();
  // The engine returns the value of the last expression, so the bare property name ends the code.
  std::string code = "var window = {};\n" + first_line + "\nwindow.__TK_PANEL_URL";
  JSCValue* value = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
  std::string seen = "<not a string>";
  if (JSCException* exception = jsc_context_get_exception(context)) {
    seen = "<exception: "s + jsc_exception_get_message(exception) + ">";
  } else if (jsc_value_is_string(value)) {
    // Read as bytes with a length, because one address holds NUL characters, where a C string
    // would end.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    seen.assign(data, size);
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  g_object_unref(context);
  return seen;
}

TEST(PanelInitScript, ThePageReadsBackExactlyTheAddress) {
  const std::string host(DEFAULT_START_ADDRESS.substr(0, DEFAULT_START_ADDRESS.find("/app")));
  // The split "\0" "7f" keeps the 7 out of the octal escape, and the s suffix keeps the text after
  // the NULs.
  const std::vector<std::string> addresses = {
      std::string(DEFAULT_START_ADDRESS),
      host + "/app/\"quoted\"\\back\\slash",
      host + "/a\tb\nc\rd\0e\0" "7f"s,
      host + "/\u2028\u2029\u0085\x01\x7f\u200E",
      host + "/it's/\u0641\u0627\u0631\u0633\u06CC/\U0001F600",
      "  " + host + "/app/velmar?x=</script><script>alert(1)</script>  ",
      host + "/app/velmar\";alert(1);//",
  };
  for (const auto& address : addresses) {
    EXPECT_EQ(panel_url_seen_by_page(panel_init_script(address)), address);
  }
}

}  // namespace
}  // namespace tovik
