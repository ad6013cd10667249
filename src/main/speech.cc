/*
 * Speaks text by running spd-say as a child process. tts_speak probes for the program, cuts the
 * text, drops blank text, cancels earlier speech and then starts a process that is reaped in the
 * background. Cutting and the blank test both step through the text with sequence_length, so they
 * agree on where each character starts. Only tts_available uses the cached probe; the other two
 * commands look for the program again on every call.
 */
#include "speech.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "child_process.h"

namespace tovik {
namespace {

constexpr const char* kSpeechProgram = "spd-say";

// Waits for the "-C" process to end, so that a cancel request cannot overtake speech started
// afterwards. A failure to start it is ignored.
void stop_speech() {
  Result<pid_t> stop = start_process(kSpeechProgram, {"-C"}, ChildOutput::inherit);
  if (stop.ok()) (void)wait_for(*stop);
}

// The length of the UTF-8 sequence that starts at `at`; a stray or cut-off byte counts as one.
std::size_t sequence_length(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  // Leads 0xC0, 0xC1 and those above 0xF4 never begin valid UTF-8 and keep length 1, as do ASCII
  // and stray continuation bytes.
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else if (lead >= 0xE0) length = lead <= 0xEF ? 3 : 1;
  else if (lead >= 0xC2) length = 2;
  // The bounds test comes before the loop, which would otherwise read past the end of a truncated
  // sequence.
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// Expects the length that sequence_length gave for the same position. The bytes C3 A9 with length
// 2 give (0x03 << 6) | 0x29 = 0xE9.
char32_t decode(const std::string& text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default: return byte(0);
  }
}

// The characters with the Unicode White_Space property (a fixed list since Unicode 6.3).
bool is_white_space(char32_t c) {
  constexpr std::array<char32_t, 10> kSingles = {0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                 0x2029, 0x202F, 0x205F, 0x3000, 0x0B};
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return std::find(kSingles.begin(), kSingles.end(), c) != kSingles.end();
}

}  // namespace

SpeechProbeCache& speech_probe_cache() {
  static SpeechProbeCache cache;
  return cache;
}

std::optional<std::string> find_speech_program() {
  Result<pid_t> probe = start_process("which", {kSpeechProgram}, ChildOutput::null_device);
  if (!probe.ok()) return std::nullopt;
  const std::optional<int> status = wait_for(*probe);
  // A probe that was killed by a signal counts as not found, just like a non-zero exit status.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(kSpeechProgram);
}

Result<nlohmann::json> tts_available() {
  SpeechProbeCache& cache = speech_probe_cache();
  // A negative answer is kept as well: a program installed later is not noticed here until the
  // process restarts.
  if (!cache.probed) {
    cache.available = find_speech_program().has_value();
    cache.probed = true;
  }
  return nlohmann::json(cache.available);
}

Result<nlohmann::json> tts_stop() {
  if (find_speech_program()) stop_speech();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                 std::optional<float> rate) {
  if (!find_speech_program()) return Err_text("no tts backend");
  const std::string cut = cut_speech_text(text);
  // The blank test sees the cut text, so 400 leading spaces followed by words count as blank. It
  // runs before stop_speech, so a blank request leaves current speech playing.
  if (is_blank_speech_text(cut)) return nlohmann::json(nullptr);

  stop_speech();
  Result<pid_t> speaking =
      start_process(kSpeechProgram, speak_arguments(cut, lang, rate), ChildOutput::null_device);
  if (!speaking.ok()) return Err_text(speaking.take_error());
  // Without reaping, each finished speaker would remain as a zombie process.
  reap_when_done(*speaking);
  return nlohmann::json(nullptr);
}

std::string cut_speech_text(const std::string& text) {
  std::size_t at = 0;
  // kept counts characters while at counts bytes, so the cut never splits a valid multi-byte
  // sequence.
  for (std::size_t kept = 0; kept < SPEECH_TEXT_LIMIT && at < text.size(); ++kept) {
    at += sequence_length(text, at);
  }
  return text.substr(0, at);
}

bool is_blank_speech_text(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    if (!is_white_space(decode(text, at, length))) return false;
    at += length;
  }
  return true;
}

int speech_rate_value(std::optional<float> rate) {
  // A rate of 1.5 gives 50, 0.1 gives -90 and 5.0 is clamped to 2.0 and gives 100.
  const float clamped = std::clamp(rate.value_or(1.0f), 0.1f, 2.0f);
  const float value = std::round((clamped - 1.0f) * 100.0f);
  // NaN cannot come from JSON; should it come from elsewhere it speaks at the normal rate.
  if (std::isnan(value)) return 0;
  return static_cast<int>(value);
}

std::optional<std::string> speech_language(const std::optional<std::string>& lang) {
  if (!lang) return std::nullopt;
  // "fa-IR" gives "fa"; a tag without a separator is kept whole.
  return lang->substr(0, lang->find_first_of("-_"));
}

std::vector<std::string> speak_arguments(const std::string& cut_text,
                                         const std::optional<std::string>& lang,
                                         std::optional<float> rate) {
  std::vector<std::string> arguments = {"-r", std::to_string(speech_rate_value(rate))};
  if (std::optional<std::string> language = speech_language(lang)) {
    arguments.push_back("-l");
    arguments.push_back(std::move(*language));
  }
  // Ends the options, so that text beginning with a dash is spoken and not parsed as a flag.
  arguments.push_back("--");
  arguments.push_back(cut_text);
  return arguments;
}

}  // namespace tovik
