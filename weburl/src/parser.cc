// The basic URL parser as a state machine over the bytes of the input. Components are
// collected into reusable per-thread buffers and written out once, as the serialisation
// plus offsets, so a parse costs one allocation in the common case.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "code_points.h"
#include "host.h"
#include "weburl/url.h"

namespace weburl {

using namespace detail;

namespace {

// All kinds but kNotSpecial share the special-URL rules: "\\" acts as a slash, and the host is
// parsed as a domain.
enum class Kind : uint8_t { kNotSpecial, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Expects a lower-case scheme without its colon; kScheme lowers the text before it asks.
Kind kind_of(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return Kind::kWs;
      break;
    case 3:
      if (scheme == "wss") return Kind::kWss;
      if (scheme == "ftp") return Kind::kFtp;
      break;
    case 4:
      if (scheme == "http") return Kind::kHttp;
      if (scheme == "file") return Kind::kFile;
      break;
    case 5:
      if (scheme == "https") return Kind::kHttps;
      break;
  }
  return Kind::kNotSpecial;
}

// -1 stands for no default. It never equals a parsed port, so ports of non-special URLs are kept.
int default_port(Kind kind) {
  switch (kind) {
    case Kind::kHttp:
    case Kind::kWs: return 80;
    case Kind::kHttps:
    case Kind::kWss: return 443;
    case Kind::kFtp: return 21;
    default: return -1;
  }
}

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Accepts "C:" and "C|". The normalised form below takes only "C:", which is what kPath stores, so
// that one is the right test for paths already built.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter pair has to be a whole segment: "C|/x" and "C|" match, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// `lower` must already be lower case, since only `a` is folded.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// Dot segments are recognised in escaped form too. kPath can test the encoded text because the
// path set leaves "%" alone, so "%2E" is still "%2E" there.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// The first segment of a serialised path ("/seg/..."), without its slash.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Offsets into the serialisation are 32-bit. Percent-encoding at most triples the decoded
// text (an ill-formed byte is already three bytes there, as U+FFFD), so the limit applies to
// that text; finish() still checks the result, which a base or a host mapping can lengthen.
constexpr size_t kMaxDecodedInput = size_t{1} << 30;

// Parse buffers above this capacity are released after the parse. Below it they are kept:
// fresh large blocks cost page faults on every parse of a long input.
constexpr size_t kKeep = 4 * 1024 * 1024;

// A state either consumes the current byte or a whole run, or steps `p` back so that the next
// state sees the same byte. kAuthority, kHost, kPath, kOpaquePath, kQuery and kFragment scan a run
// in one turn.
enum class State : uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

constexpr int kEof = -1;

}  // namespace

// Holds the URL while run() builds it; finish() then turns the parts into a Url. It sits outside
// the unnamed namespace because Url names weburl::Parser as a friend. One object serves many
// parses, one at a time, so a new member describing the URL also has to be cleared in reset().
class Parser {
 public:
  std::optional<Url> run(std::string_view input, const Url* base);

 private:
  void reset();
  void load_base(const Url& base);
  void copy_base_authority();
  void shorten_path();
  bool is_special() const { return kind_ != Kind::kNotSpecial; }
  std::optional<Url> finish() const;
  void release_large_buffers();

  // The URL being built. path_ is the serialised path list ("/a/b"), or the opaque path.
  std::string scheme_, username_, password_, host_, path_, query_, fragment_;
  bool has_host_ = false, opaque_ = false, has_query_ = false, has_fragment_ = false;
  // -1 when there is no port or the port is the default one of the scheme.
  int port_ = -1;
  Kind kind_ = Kind::kNotSpecial;

  // The base URL, as views into its record.
  const Url* base_ = nullptr;
  // These point into the href_ of the base, which has to outlive the call to run(). They keep old
  // values between parses and may be read only when base_ is not null.
  std::string_view b_scheme_, b_username_, b_password_, b_host_, b_path_, b_query_;
  Kind b_kind_ = Kind::kNotSpecial;

  // buffer_ carries a drive letter from kFileHost to kPath. decoded_ and cleaned_ hold rewritten
  // input, which run() reads through a view, so they must not change while its loop runs.
  std::string buffer_, cleaned_, decoded_;
};

// Has to come before load_base(), since it sets base_ to null. cleaned_ and decoded_ are left out
// because they are overwritten before each use.
void Parser::reset() {
  scheme_.clear();
  username_.clear();
  password_.clear();
  host_.clear();
  path_.clear();
  query_.clear();
  fragment_.clear();
  buffer_.clear();
  has_host_ = opaque_ = has_query_ = has_fragment_ = false;
  port_ = -1;
  kind_ = Kind::kNotSpecial;
  base_ = nullptr;
}

// The per-thread buffers keep their capacity between parses; one huge input should not pin
// its memory for the life of the thread.
void Parser::release_large_buffers() {
  for (std::string* s : {&scheme_, &username_, &password_, &host_, &path_, &query_, &fragment_,
                         &buffer_, &cleaned_, &decoded_}) {
    if (s->capacity() > kKeep) std::string().swap(*s);
  }
}

void Parser::load_base(const Url& base) {
  base_ = &base;
  b_scheme_ = base.view(0, base.scheme_end_);
  b_kind_ = kind_of(b_scheme_);
  b_username_ = base.view(base.username_start_, base.username_end_);
  // With a password, ":" sits at username_end_ and "@" at host_start_ - 1. With a user name only,
  // host_start_ is username_end_ + 1; without credentials the two offsets are equal. Both of those
  // cases give an empty view.
  b_password_ = base.username_end_ + 1 < base.host_start_
                    ? base.view(base.username_end_ + 1, base.host_start_ - 1)
                    : std::string_view();
  b_host_ = base.view(base.host_start_, base.host_end_);
  b_path_ = base.view(base.path_start_, base.path_end_);
  // The + 1 skips the "?", which is there only when has_query_ is set.
  b_query_ = base.has_query_ ? base.view(base.path_end_ + 1, base.query_end_) : std::string_view();
}

// Copies everything between the scheme and the path. The parts are already encoded and the host
// already serialised, so they must not go through the encoder or parse_host() again.
void Parser::copy_base_authority() {
  username_.assign(b_username_);
  password_.assign(b_password_);
  has_host_ = base_->has_host_;
  host_.assign(b_host_);
  port_ = base_->port_ ? *base_->port_ : -1;
}

// Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. In file URLs
// a lone drive letter such as "/C:" stays, so ".." cannot climb above it.
void Parser::shorten_path() {
  if (kind_ == Kind::kFile && path_.size() == 3 && path_[0] == '/' &&
      is_normalized_windows_drive_letter(std::string_view(path_).substr(1))) {
    return;
  }
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos) path_.resize(slash);
}

std::optional<Url> Parser::finish() const {
  // At most: ":", "//", ":" and "@" around the credentials, ":65535", "?" and "#"; or "/.".
  const size_t size = scheme_.size() + username_.size() + password_.size() + host_.size() +
                      path_.size() + query_.size() + fragment_.size() + 13;
  // The reserved size is an upper bound on the result, so passing this test means that none of the
  // casts to uint32_t below can truncate.
  if (size > UINT32_MAX) return std::nullopt;
  Url url;
  std::string& h = url.href_;
  h.reserve(size);
  h += scheme_;
  url.scheme_end_ = static_cast<uint32_t>(h.size());
  h += ':';
  if (has_host_) {
    h += "//";
    url.username_start_ = static_cast<uint32_t>(h.size());
    h += username_;
    url.username_end_ = static_cast<uint32_t>(h.size());
    if (!password_.empty()) {
      h += ':';
      h += password_;
    }
    if (!username_.empty() || !password_.empty()) h += '@';
    url.host_start_ = static_cast<uint32_t>(h.size());
    h += host_;
    url.host_end_ = static_cast<uint32_t>(h.size());
    if (port_ >= 0) {
      h += ':';
      h += std::to_string(port_);
    }
  } else {
    url.username_start_ = url.username_end_ = url.host_start_ = url.host_end_ =
        static_cast<uint32_t>(h.size());
    // A path whose first segment is empty would read back as an authority.
    if (!opaque_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') h += "/.";
  }
  // Taken after any "/.", so that marker is not part of the path a later load_base() reads.
  url.path_start_ = static_cast<uint32_t>(h.size());
  h += path_;
  url.path_end_ = static_cast<uint32_t>(h.size());
  if (has_query_) {
    h += '?';
    h += query_;
  }
  url.query_end_ = static_cast<uint32_t>(h.size());
  if (has_fragment_) {
    h += '#';
    h += fragment_;
  }
  url.has_host_ = has_host_;
  url.opaque_path_ = opaque_;
  url.has_query_ = has_query_;
  url.has_fragment_ = has_fragment_;
  if (port_ >= 0) url.port_ = static_cast<uint16_t>(port_);
  return url;
}

// Prepares the input in a fixed order (trim, decode, drop tabs and newlines), then runs the state
// machine over it and serialises the result. Failure in any state returns nothing at once; the
// parts collected so far stay in the members until the next reset().
std::optional<Url> Parser::run(std::string_view raw, const Url* base) {
  reset();
  // Decoding never makes text shorter, so raw input above the limit can be refused early, before
  // trimming.
  if (raw.size() > kMaxDecodedInput) return std::nullopt;
  if (base != nullptr) load_base(*base);

  // Trimming drops ASCII bytes only, which end any ill-formed sequence, so it may come before
  // the decode. Tabs and newlines may not: the bytes on either side of one are separate text.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string_view in = raw.substr(begin, end - begin);
  // One byte decodes to at most three, so input up to a third of the limit cannot exceed it and
  // skips the extra counting pass.
  if (in.size() > kMaxDecodedInput / 3 && decoded_size(in) > kMaxDecodedInput) return std::nullopt;
  if (replace_invalid_utf8(in, decoded_)) in = decoded_;
  if (std::memchr(in.data(), '\t', in.size()) != nullptr ||
      std::memchr(in.data(), '\n', in.size()) != nullptr ||
      std::memchr(in.data(), '\r', in.size()) != nullptr) {
    cleaned_.clear();
    for (char ch : in) {
      if (ch != '\t' && ch != '\n' && ch != '\r') cleaned_ += ch;
    }
    in = cleaned_;
  }

  // Signed, because `p` goes down to -1 when a state hands back the first byte.
  const ptrdiff_t n = static_cast<ptrdiff_t>(in.size());
  auto remaining_starts_with = [&](ptrdiff_t p, char ch) { return p + 1 < n && in[p + 1] == ch; };
  State state = State::kSchemeStart;
  ptrdiff_t mark = 0;  // start of the raw text collected by the authority, host and port states

  // Each turn advances `p` by one, so --p means "look at this byte again" and p = end - 1 means
  // "go on at end". The end of input is a turn of its own with c == kEof; a state that has more to
  // do there steps back to get past the test at the bottom.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          scheme_ += ascii_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme: {
        ptrdiff_t end = p;
        while (end < n && is_scheme_char(in[end])) ++end;
        // Takes the rest of the scheme in one go. The next turn finds no scheme character at `p`
        // and decides by the byte that ended the run.
        if (end > p) {
          const size_t start = scheme_.size();
          scheme_.append(in.data() + p, static_cast<size_t>(end - p));
          for (size_t i = start; i < scheme_.size(); ++i) scheme_[i] = ascii_lower(scheme_[i]);
          p = end - 1;
          break;
        }
        if (c == ':') {
          kind_ = kind_of(scheme_);
          if (kind_ == Kind::kFile) {
            state = State::kFile;
          } else if (is_special() && base_ != nullptr && b_scheme_ == scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (is_special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            opaque_ = true;
            state = State::kOpaquePath;
          }
        } else {
          // No colon followed, so the text only looked like a scheme, as in "a/b". Parsing starts
          // over from the first byte, which the loop reaches from -1.
          scheme_.clear();
          state = State::kNoScheme;
          p = -1;
        }
        break;
      }

      case State::kNoScheme:
        // A base with an opaque path can only take a new fragment: "#f" against "mailto:x" gives
        // "mailto:x#f", and "y" fails.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_) {
          scheme_.assign(b_scheme_);
          kind_ = b_kind_;
          path_.assign(b_path_);
          opaque_ = true;
          has_query_ = base_->has_query_;
          query_.assign(b_query_);
          has_fragment_ = true;
          state = State::kFragment;
        } else {
          state = b_kind_ == Kind::kFile ? State::kFile : State::kRelative;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
          mark = p + 1;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        scheme_.assign(b_scheme_);
        kind_ = b_kind_;
        if (c == '/' || (is_special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          // Starts from a full copy of the base without its fragment, then drops what the input
          // replaces. At the end of input nothing more is dropped, so an empty reference gives the
          // base with its query.
          copy_base_authority();
          path_.assign(b_path_);
          has_query_ = base_->has_query_;
          query_.assign(b_query_);
          if (c == '?') {
            has_query_ = true;
            query_.clear();
            state = State::kQuery;
          } else if (c == '#') {
            has_fragment_ = true;
            state = State::kFragment;
          } else if (c != kEof) {
            has_query_ = false;
            query_.clear();
            // "q" against the path "/a/b" cuts it to "/a", and kPath then adds "/q". The query of
            // the base goes as well, since the path changes.
            shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (is_special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
          mark = p + 1;
        } else {
          // A single slash keeps the authority of the base but not its path or query, so path_
          // stays empty for kPath to fill.
          copy_base_authority();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          mark = p;
          --p;
        }
        break;

      case State::kAuthority: {
        // Everything before the last "@" of the authority is the user part; its first ":"
        // splits user name from password, and any earlier "@" is encoded into them.
        const uint16_t ends = is_special() ? kEndsSpecialSegment : kEndsSegment;
        ptrdiff_t end = p, last_at = -1;
        for (; end < n && !in_set(static_cast<unsigned char>(in[end]), ends); ++end) {
          if (in[end] == '@') last_at = end;
        }
        if (last_at >= 0) {
          std::string_view credentials = in.substr(mark, last_at - mark);
          size_t colon = credentials.find(':');
          // When there is no colon, substr(0, npos) takes the whole text as the user name.
          // "a@b:c@h" splits at the last "@" into user name "a%40b", password "c" and host h.
          append_encoded(username_, credentials.substr(0, colon), kUserinfoSet);
          if (colon != std::string_view::npos) {
            append_encoded(password_, credentials.substr(colon + 1), kUserinfoSet);
          }
          mark = last_at + 1;
          if (mark == end) return std::nullopt;
        }
        // Steps back to the start of the host text, which the scan above has already passed.
        p = mark - 1;
        state = State::kHost;
        break;
      }

      case State::kHost: {
        const bool special = is_special();
        const uint16_t ends = special ? kEndsSpecialSegment : kEndsSegment;
        bool inside_brackets = false;
        ptrdiff_t end = p;
        for (; end < n; ++end) {
          const char ch = in[end];
          // Colons between brackets belong to an IPv6 address; in "[::1]:80" only the last one
          // starts a port.
          if (in_set(static_cast<unsigned char>(ch), ends) || (ch == ':' && !inside_brackets)) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
        }
        std::string_view text = in.substr(mark, end - mark);
        const bool port_follows = end < n && in[end] == ':';
        if (text.empty() && (special || port_follows)) return std::nullopt;
        if (!parse_host(text, special, host_)) return std::nullopt;
        has_host_ = true;
        if (port_follows) {
          state = State::kPort;
          mark = end + 1;
          p = end;
        } else {
          state = State::kPathStart;
          p = end - 1;
        }
        break;
      }

      case State::kPort:
        if (is_ascii_digit(c)) {
          // Digits are read at the end of the port.
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
          if (p != mark) {
            long value = 0;
            for (ptrdiff_t i = mark; i < p; ++i) {
              value = value * 10 + (in[i] - '0');
              // Testing inside the loop keeps `value` from overflowing on long digit runs, yet
              // lets leading zeros through: "00080" is 80.
              if (value > 65535) return std::nullopt;
            }
            port_ = value == default_port(kind_) ? -1 : static_cast<int>(value);
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        // Also reached from kNoScheme with a file base, when scheme_ is still empty. The empty
        // host set here holds unless the base or kFileHost supplies another.
        scheme_.assign("file");
        kind_ = Kind::kFile;
        has_host_ = true;
        host_.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && b_kind_ == Kind::kFile) {
          has_host_ = base_->has_host_;
          host_.assign(b_host_);
          path_.assign(b_path_);
          has_query_ = base_->has_query_;
          query_.assign(b_query_);
          if (c == '?') {
            has_query_ = true;
            query_.clear();
            state = State::kQuery;
          } else if (c == '#') {
            has_fragment_ = true;
            state = State::kFragment;
          } else if (c != kEof) {
            has_query_ = false;
            query_.clear();
            if (!starts_with_windows_drive_letter(in.substr(p))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          mark = p + 1;
        } else {
          if (base_ != nullptr && b_kind_ == Kind::kFile) {
            has_host_ = base_->has_host_;
            host_.assign(b_host_);
            std::string_view first = first_segment(b_path_);
            if (!starts_with_windows_drive_letter(in.substr(p)) &&
                is_normalized_windows_drive_letter(first)) {
              path_ += '/';
              path_ += first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          std::string_view buffer = in.substr(mark, p - mark);
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is not a host: it becomes the first path segment.
            buffer_.assign(buffer);
            state = State::kPath;
          } else if (buffer.empty()) {
            has_host_ = true;
            host_.clear();
            state = State::kPathStart;
          } else {
            host_.clear();
            if (!parse_host(buffer, true, host_)) return std::nullopt;
            // Compared after parse_host(), so "LOCALHOST" and escaped spellings also become the
            // empty host.
            if (host_ == "localhost") host_.clear();
            has_host_ = true;
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        if (is_special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          has_query_ = true;
          state = State::kQuery;
        } else if (c == '#') {
          has_fragment_ = true;
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        // The whole segment is encoded straight onto the path, then taken back off when it
        // is a dot segment.
        const bool special = is_special();
        // Each turn adds one segment, and `start` is the length to return to if it turns out to be
        // a dot segment. A closing slash leads to one more turn with an empty segment, which is
        // how "/a/" keeps its last slash.
        const size_t start = path_.size();
        path_ += '/';
        path_ += buffer_;  // a drive letter left by the file host state, else empty
        buffer_.clear();
        p += static_cast<ptrdiff_t>(append_encoded(path_, in.substr(p), kPathSet,
                                                   special ? kEndsSpecialSegment : kEndsSegment));
        const int t = p < n ? static_cast<unsigned char>(in[p]) : kEof;
        const bool slash = t == '/' || (special && t == '\\');
        std::string_view segment = std::string_view(path_).substr(start + 1);
        // For "a/../b" path_ goes from "/a" to "/a/..", back to "/a", then to empty, and ends as
        // "/b". When no slash follows the dots, a "/" is added so that "a/.." ends as "/" and not
        // as an empty path.
        if (is_double_dot(segment)) {
          path_.resize(start);
          shorten_path();
          if (!slash) path_ += '/';
        } else if (is_single_dot(segment)) {
          path_.resize(start);
          if (!slash) path_ += '/';
        } else if (kind_ == Kind::kFile && start == 0 && is_windows_drive_letter(segment)) {
          // path_ is a slash plus two characters at this point, so index 2 is the ":" or "|" after
          // the letter.
          path_[2] = ':';
        }
        if (t == '?') {
          has_query_ = true;
          state = State::kQuery;
        } else if (t == '#') {
          has_fragment_ = true;
          state = State::kFragment;
        }
        break;
      }

      case State::kOpaquePath: {
        size_t stop = static_cast<size_t>(p);
        while (stop < in.size() && in[stop] != '?' && in[stop] != '#') ++stop;
        std::string_view text = in.substr(p, stop - p);
        // A space just before the query or fragment is encoded so that it survives the
        // trimming of a later re-parse.
        bool encode_last_space = stop < in.size() && !text.empty() && text.back() == ' ';
        if (encode_last_space) text.remove_suffix(1);
        append_encoded(path_, text, kC0ControlSet);
        if (encode_last_space) path_ += "%20";
        p = static_cast<ptrdiff_t>(stop);
        if (p < n) {
          if (in[p] == '?') {
            has_query_ = true;
            state = State::kQuery;
          } else {
            has_fragment_ = true;
            state = State::kFragment;
          }
        }
        break;
      }

      case State::kQuery: {
        size_t stop = in.find('#', static_cast<size_t>(p));
        if (stop == std::string_view::npos) stop = in.size();
        // The sets differ only in "'", which is encoded in special URLs and kept in others.
        append_encoded(query_, in.substr(p, stop - p), is_special() ? kSpecialQuerySet : kQuerySet);
        p = static_cast<ptrdiff_t>(stop);
        if (p < n) {
          has_fragment_ = true;
          state = State::kFragment;
        }
        break;
      }

      case State::kFragment:
        append_encoded(fragment_, in.substr(p), kFragmentSet);
        p = n;
        break;
    }
    // Reached with `p` at the end only when the current state has finished its work there; states
    // that hand over to another one have stepped back.
    if (p >= n) break;
  }
  // The result is a string of its own, so the buffers can be dropped or used again without
  // touching it.
  std::optional<Url> url = finish();
  release_large_buffers();
  return url;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  // Keeps buffer capacity between the parses of a thread and needs no locking.
  thread_local Parser parser;
  return parser.run(input, base);
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  // A bad base fails the call even when `input` is absolute and would not need it.
  if (!base_url) return std::nullopt;
  // Both calls use the same parser, but base_url owns its text, so the reset in the second one
  // does not disturb the views into it.
  return parse(input, &*base_url);
}

}  // namespace weburl
