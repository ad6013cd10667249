// Native speech for the panel: speech-dispatcher's `spd-say`, found through the search path.
// The three commands run on the main thread. `tts_speak` and `tts_stop` probe for the program
// on every call and wait for the probe and for the "-C" stop; the speaking process itself is
// started without waiting and reaped in the background when it ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovik/result.h"

namespace tovik {

// Characters (Unicode scalar values) of the text that `tts_speak` hands over.
inline constexpr std::size_t SPEECH_TEXT_LIMIT = 400;

// The first `tts_available` answer, held for the life of the process. Main thread only.
struct SpeechProbeCache {
  bool probed = false;
  bool available = false;
};
SpeechProbeCache& speech_probe_cache();

// "spd-say" when `which spd-say` exits with status 0, nothing otherwise.
std::optional<std::string> find_speech_program();

// true or false; never fails.
Result<nlohmann::json> tts_available();
// null once the text was handed to the speech program or was blank; otherwise
// "no tts backend", "nul byte found in provided data" or "{description} (os error N)".
Result<nlohmann::json> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                 std::optional<float> rate);
// null in every case.
Result<nlohmann::json> tts_stop();

// The steps of `tts_speak`, one by one.
// The first SPEECH_TEXT_LIMIT scalar values of UTF-8 text (a stray byte counts as one).
std::string cut_speech_text(const std::string& text);
// Empty or made only of characters with the Unicode White_Space property.
bool is_blank_speech_text(const std::string& text);
// spd-say's "-r" value: 1.0 when absent, clamped to 0.1..2.0, (rate - 1) * 100, halves away
// from zero, all in 32-bit float.
int speech_rate_value(std::optional<float> rate);
// spd-say's "-l" value: what precedes the first "-" or "_"; nothing when no language was given.
std::optional<std::string> speech_language(const std::optional<std::string>& lang);
// The speaking process's arguments after the program name, text already cut.
std::vector<std::string> speak_arguments(const std::string& cut_text,
                                         const std::optional<std::string>& lang,
                                         std::optional<float> rate);

}  // namespace tovik
