#include "main/speech.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;

namespace {

// `times` counts units, not bytes: `repeat(kGrin, 400)` is 1600 bytes long.
std::string repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, four bytes in UTF-8

TEST(SpeechRate, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::optional<float> rate;
    int expected;
  };
  // The value is (rate - 1) * 100, rounded with halves away from zero and kept within -90 and 100.
  // So 1.125 gives 12.5 and then 13, 0.875 gives -13, and 0.994 gives -0.6 and then -1. The
  // infinities end at the limits, while NaN counts as no rate and gives 0.
  const Row rows[] = {
      {std::nullopt, 0}, {1.0f, 0},     {1.5f, 50},    {2.0f, 100},  {2.5f, 100},
      {inf, 100},        {0.1f, -90},   {0.05f, -90},  {0.0f, -90},  {-1.0f, -90},
      {-inf, -90},       {1.125f, 13},  {0.875f, -13}, {1.004f, 0},  {0.994f, -1},
      // In double arithmetic 0.105 gives -89; the value is worked out in 32-bit float.
      {0.105f, -90},     {nan, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tovik::speech_rate_value(row.rate), row.expected)
        << "rate " << (row.rate ? std::to_string(*row.rate) : "absent");
  }
}

TEST(SpeechLanguage, Table) {
  struct Row {
    std::optional<std::string> lang;
    std::optional<std::string> expected;
  };
  // The text is cut at the first "-" or "_", with case and blanks kept. An empty result is not the
  // same as an absent one: tts_speak passes "-l" with an empty value for the first and leaves "-l"
  // out for the second.
  const Row rows[] = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"zh", "zh"},        {"", ""},
      {"-IR", ""},     {"_US", ""},     {"EN-us", "EN"},     {" fa -IR", " fa "},
      {"a_b-c", "a"},  {"de-CH-1996", "de"}, {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tovik::speech_language(row.lang), row.expected) << (row.lang ? *row.lang : "absent");
  }
}

TEST(SpeechText, CutsAtFourHundredScalarValues) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // The mixed unit has four characters in 1 + 2 + 3 + 4 = 10 bytes, so 101 units are 404
  // characters and the cut leaves 100 units. In the last row the incomplete sequence counts byte
  // by byte: \xF0 is the 400th and stays, \x9F is the 401st and goes.
  const Row rows[] = {
      {repeat("a", 500), repeat("a", 400)},
      {repeat("a", 400), repeat("a", 400)},
      {"short", "short"},
      {"", ""},
      {repeat(kGrin, 400), repeat(kGrin, 400)},  // 1600 bytes pass whole
      {repeat(kGrin, 401), repeat(kGrin, 400)},
      // One-, two-, three- and four-byte characters: the cut never splits one.
      {repeat("a\xC3\xA9\xE2\x82\xAC" + kGrin, 101), repeat("a\xC3\xA9\xE2\x82\xAC" + kGrin, 100)},
      {repeat("a", 399) + kGrin + "b", repeat("a", 399) + kGrin},
      // Bytes that are not UTF-8 count one each instead of swallowing their neighbours.
      {repeat("\xFF", 401), repeat("\xFF", 400)},
      {repeat("a", 399) + "\xF0\x9F", repeat("a", 399) + "\xF0"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tovik::cut_speech_text(row.text), row.expected) << row.text.size() << " bytes";
  }
}

TEST(SpeechText, BlankMeansUnicodeWhiteSpaceOnly) {
  struct Row {
    std::string text;
    bool blank;
  };
  // A lone NUL is not blank, and that matters to tts_speak: such a text has to reach the refusal
  // for NUL bytes instead of being passed over in silence.
  const Row rows[] = {
      {"", true},
      {" \t\n\r\v\f", true},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xE2\x80\x83\xC2\x85", true},  // NBSP, ideographic, LS, em
      {"\xE2\x80\x8B", false},  // zero-width space has no White_Space property
      {" a ", false},
      {std::string(1, '\0'), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tovik::is_blank_speech_text(row.text), row.blank) << testing::PrintToString(row.text);
  }
}

// One call of a stand-in, as it recorded itself.
struct Call {
  std::string program;
  pid_t pid = 0;
  Args args;
  // The pid is left out, because the expected calls are built with pid 0 and the real one differs
  // in every run.
  bool operator==(const Call& other) const {
    return program == other.program && args == other.args;
  }
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Call. Without it
// a failed comparison would print raw bytes.
void PrintTo(const Call& call, std::ostream* out) {
  *out << call.program << testing::PrintToString(call.args);
}
// Expected calls for the comparisons. The probe is `which spd-say`, and `spd-say -C` stops speech
// that is under way.
Call which_probe() { return {"which", 0, {"spd-say"}}; }
Call cancel() { return {"spd-say", 0, {"-C"}}; }
Call speak(Args args) { return {"spd-say", 0, std::move(args)}; }

// A folder that is the whole search path: the stand-ins copied into it, their record beside.
class SpeechProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovik-speech-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    bin_ = pattern;
    install("which");
    install("spd-say");
    // Saved before the next line replaces it, since TearDown puts it back for the rest of the
    // process.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    setenv("PATH", bin_.c_str(), 1);
    // The environment belongs to the process, so an exit status or a hold set by an earlier test
    // would otherwise reach this one.
    unsetenv("TOVIK_SPEECH_LOG");
    unsetenv("TOVIK_SPD_SAY_STATUS");
    unsetenv("TOVIK_SPD_SAY_HOLD");
    // tts_available keeps its first answer for the whole process. Without this reset the result
    // would depend on which test ran before.
    tovik::speech_probe_cache() = {};
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(bin_);
  }

  void install(const std::string& name) {
    // Overwriting lets a test install a program again over an existing copy.
    fs::copy_file(fs::path(TOVIK_SPEECH_FIXTURES) / name, bin_ / name,
                  fs::copy_options::overwrite_existing);
    // The copy needs its execute bit whatever mode the fixture file has, or the program could not
    // be started.
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  void uninstall(const std::string& name) { fs::remove(bin_ / name); }

  // A record is a row of fields that each end in a NUL: program, pid, argument count, then the
  // arguments. A cancel reads "spd-say", its pid, "1", "-C". An argument cannot contain a NUL, so
  // blanks and line breaks in a text come through intact. If there is no log yet, the result is
  // empty.
  std::vector<Call> calls() const {
    std::ifstream in(bin_ / "calls.log", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::vector<std::string> fields;
    std::string field;
    for (char c : buffer.str()) {
      // A field is taken only at its NUL, so a last one that is still being written is left out.
      if (c == '\0') fields.push_back(std::exchange(field, {}));
      else field += c;
    }
    std::vector<Call> result;
    // A record needs its three leading fields to be there before it is read.
    for (std::size_t at = 0; at + 3 <= fields.size();) {
      Call call{fields[at], static_cast<pid_t>(std::stoi(fields[at + 1])), {}};
      const std::size_t count = std::stoul(fields[at + 2]);
      at += 3;
      // The second condition keeps the loop inside the fields when the count promises more
      // arguments than have arrived.
      for (std::size_t i = 0; i < count && at < fields.size(); ++i) call.args.push_back(fields[at++]);
      result.push_back(std::move(call));
    }
    return result;
  }
  // The speaking process runs on its own, so its record may land after tts_speak returned.
  std::vector<Call> calls_once(std::size_t count) const {
    // After ten seconds the calls seen so far are returned, so the caller's comparison fails and
    // shows them instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Call> seen = calls();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = calls();
    }
    return seen;
  }
  // Removing a file that does not exist is no error here, so this may run before the first call.
  void forget_calls() { fs::remove(bin_ / "calls.log"); }

  fs::path bin_;
  std::string saved_path_;
};

TEST_F(SpeechProgramTest, SpeakHandsOverTheExactArgumentList) {
  struct Row {
    std::string text;
    std::optional<std::string> lang;
    std::optional<float> rate;
    Args expected;
  };
  // The "--" ends the options, so a text such as "--help" is spoken and not obeyed. Text, language
  // and rate go through the rules of the tables above: rate 1.125 becomes "13", and 500 letters
  // become 400.
  const Row rows[] = {
      {"hello", "fa-IR", 1.5f, {"-r", "50", "-l", "fa", "--", "hello"}},
      {"  -x  y\n", std::nullopt, std::nullopt, {"-r", "0", "--", "  -x  y\n"}},
      {"--help", "", 0.0f, {"-r", "-90", "-l", "", "--", "--help"}},
      {"t", "en_US", 2.5f, {"-r", "100", "-l", "en", "--", "t"}},
      {"t", "_x", 1.125f, {"-r", "13", "-l", "", "--", "t"}},
      {repeat("a", 500), "zh", 0.875f, {"-r", "-13", "-l", "zh", "--", repeat("a", 400)}},
      {repeat(kGrin, 401), std::nullopt, 1.0f, {"-r", "0", "--", repeat(kGrin, 400)}},
      // A NUL that the cuts remove never reaches the program.
      {repeat("b", 400) + '\0', std::string("fa-\0IR", 6), 1.0f,
       {"-r", "0", "-l", "fa", "--", repeat("b", 400)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.text.substr(0, 20)));
    forget_calls();
    tovik::Result<json> result = tovik::tts_speak(row.text, row.lang, row.rate);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, json(nullptr));
    // The order is part of the check: speech under way is cancelled before the new text starts.
    EXPECT_EQ(calls_once(3), (std::vector<Call>{which_probe(), cancel(), speak(row.expected)}));
  }
}

TEST_F(SpeechProgramTest, BlankTextNeitherStopsNorSpeaks) {
  // The last text is blank only after the cut: its first 400 characters are spaces and "late" is
  // dropped. So the cut comes before the blank check.
  const std::vector<std::string> texts = {"", " \t\r\n ", "\xE3\x80\x80\xC2\xA0",
                                         repeat(" ", 400) + "late"};
  for (const std::string& text : texts) {
    forget_calls();
    tovik::Result<json> result = tovik::tts_speak(text, "fa-IR", 1.0f);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, json(nullptr));
    EXPECT_EQ(calls(), std::vector<Call>{which_probe()}) << testing::PrintToString(text);
  }
}

TEST_F(SpeechProgramTest, MissingProgramRefusesSpeechBeforeLookingAtTheText) {
  uninstall("spd-say");
  // With the program there, the blank text would succeed. Here both fail alike, so the probe comes
  // first.
  for (const std::string text : {"hello", "   "}) {
    forget_calls();
    tovik::Result<json> result = tovik::tts_speak(text, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "no tts backend");
    EXPECT_EQ(calls(), std::vector<Call>{which_probe()});
  }
  forget_calls();
  // Stop has no error to report when there is nothing that could be speaking.
  EXPECT_EQ(*tovik::tts_stop(), json(nullptr));
  EXPECT_EQ(calls(), std::vector<Call>{which_probe()});
  EXPECT_EQ(*tovik::tts_available(), json(false));
}

TEST_F(SpeechProgramTest, NoWhichMeansNoSpeech) {
  uninstall("which");
  tovik::Result<json> spoken = tovik::tts_speak("hello", std::nullopt, std::nullopt);
  ASSERT_FALSE(spoken.ok());
  EXPECT_EQ(spoken.error(), "no tts backend");
  EXPECT_EQ(*tovik::tts_stop(), json(nullptr));
  EXPECT_EQ(*tovik::tts_available(), json(false));
  EXPECT_TRUE(calls().empty());
}

TEST_F(SpeechProgramTest, NulByteStopsTheSpeechThenRefuses) {
  struct Row {
    std::string text;
    std::optional<std::string> lang;
  };
  // The explicit lengths keep the NUL inside the strings. "f\0a" has no "-" or "_", so the
  // language cut does not remove it.
  const Row rows[] = {{std::string("a\0b", 3), "fa"}, {"hello", std::string("f\0a", 3)},
                      {std::string(1, '\0'), std::nullopt}};
  for (const Row& row : rows) {
    forget_calls();
    tovik::Result<json> result = tovik::tts_speak(row.text, row.lang, std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "nul byte found in provided data");
    // The cancel has already run when the NUL is found, so earlier speech stops although nothing
    // new is spoken.
    EXPECT_EQ(calls(), (std::vector<Call>{which_probe(), cancel()}));
  }
}

TEST_F(SpeechProgramTest, UnstartableProgramGivesTheSystemErrorText) {
  // Found by the probe, yet exec fails: its interpreter does not exist.
  std::ofstream(bin_ / "spd-say") << "#!/nonexistent/interpreter\n";
  // The file was rewritten in place and keeps its execute bit, so the probe still finds it. The
  // text is that of errno 2, which exec also gives when the interpreter is missing.
  tovik::Result<json> result = tovik::tts_speak("hello", "fa-IR", 1.0f);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(calls(), std::vector<Call>{which_probe()});
  // Stop meets the same failed start and passes over it.
  EXPECT_EQ(*tovik::tts_stop(), json(nullptr));
}

TEST_F(SpeechProgramTest, StopCancelsAndIgnoresItsExitStatus) {
  for (const char* status : {"0", "3"}) {
    forget_calls();
    setenv("TOVIK_SPD_SAY_STATUS", status, 1);
    EXPECT_EQ(*tovik::tts_stop(), json(nullptr));
    EXPECT_EQ(calls(), (std::vector<Call>{which_probe(), cancel()})) << "exit " << status;
    tovik::Result<json> spoken = tovik::tts_speak("hi", std::nullopt, std::nullopt);
    EXPECT_TRUE(spoken.ok()) << "exit " << status;
    // Two calls from the stop and three from the speak. Waiting for the fifth also keeps a late
    // speaker from writing into the log of the next round.
    EXPECT_EQ(calls_once(5).size(), 5u) << "exit " << status;
  }
}

TEST_F(SpeechProgramTest, AvailableKeepsItsFirstAnswerWhileSpeakSeesTheChange) {
  uninstall("spd-say");
  EXPECT_EQ(*tovik::tts_available(), json(false));
  install("spd-say");
  EXPECT_EQ(*tovik::tts_available(), json(false));
  // Two questions but one probe: the second answer came from the cache.
  EXPECT_EQ(calls(), std::vector<Call>{which_probe()});

  forget_calls();
  // tts_speak probes anew each time, so it finds the program that tts_available still denies.
  ASSERT_TRUE(tovik::tts_speak("now", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(calls_once(3),
            (std::vector<Call>{which_probe(), cancel(), speak({"-r", "0", "--", "now"})}));
  EXPECT_EQ(*tovik::tts_available(), json(false));
}

TEST_F(SpeechProgramTest, AvailableStaysTrueAfterTheProgramGoes) {
  EXPECT_EQ(*tovik::tts_available(), json(true));
  uninstall("spd-say");
  EXPECT_EQ(*tovik::tts_available(), json(true));
  EXPECT_EQ(calls(), std::vector<Call>{which_probe()});
  // find_speech_program does not use the cached answer, so it sees that the program is gone.
  EXPECT_EQ(tovik::find_speech_program(), std::nullopt);
}

// Returns the state letter, or NUL when the process has no entry in /proc, which is the case once
// it has been reaped. An ended process that nobody has collected still has an entry, with state Z.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '\0';
  // The line starts with the pid and the program name in brackets. The name may itself contain
  // ")", so the last one is taken; the state follows one blank later.
  const std::size_t close = line.rfind(')');
  return close + 2 < line.size() ? line[close + 2] : '?';
}

std::string fd_target(pid_t pid, int fd) {
  std::error_code error;
  const fs::path target =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  // An error comes back in brackets, so it cannot be taken for a path and shows up in the failed
  // comparison.
  return error ? "(" + error.message() + ")" : target.string();
}

TEST_F(SpeechProgramTest, SpeakDoesNotWaitForSpeechAndTheSpeakerIsReaped) {
  const fs::path hold = bin_ / "hold";
  // The speaker stays alive on this pipe until the test opens the other end, so a tts_speak that
  // waited for it could not return.
  ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
  setenv("TOVIK_SPD_SAY_HOLD", hold.c_str(), 1);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(tovik::tts_speak("a long speech", std::nullopt, std::nullopt).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const std::vector<Call> seen = calls_once(3);
  // The speaker is the third call, after the probe and the cancel; the next line needs it to be
  // there.
  ASSERT_EQ(seen.size(), 3u);
  const pid_t speaker = seen[2].pid;
  EXPECT_NE(process_state(speaker), '\0');
  EXPECT_NE(process_state(speaker), 'Z');
  // Its output goes nowhere; its input is the shell's own.
  EXPECT_EQ(fd_target(speaker, 1), "/dev/null");
  EXPECT_EQ(fd_target(speaker, 2), "/dev/null");
  EXPECT_EQ(fd_target(speaker, 0), fd_target(getpid(), 0));

  // Opening the pipe for reading lets the speaker's open for writing finish, and it ends.
  const int release = open(hold.c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the open for reading return at once, whether or not the writer has arrived.
  ASSERT_GE(release, 0);
  // Collected without anyone turning a main loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // State Z does not end the loop, so it is left early only when the process has been reaped and
  // not merely finished.
  while (process_state(speaker) != '\0' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(process_state(speaker), '\0') << "left as state " << process_state(speaker);
  // The read end stays open until here, so the speaker does not lose its reader before it has
  // ended.
  close(release);
}

}  // namespace
