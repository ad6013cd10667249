#include "main/update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "main/child_process.h"
#include "main/dispatch.h"
#include "main/installer_name.h"
#include "main/installer_signature.h"
#include "main/installer_start.h"
#include "main/update_base64.h"
#include "main/update_directory.h"

namespace fs = std::filesystem;

namespace tovik {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

Key test_publisher_key() {
  FILE* file = std::fopen(TOVIK_UPDATE_FIXTURES "/test-only-publisher-key.pem", "r");
  if (!file) return Key(nullptr, EVP_PKEY_free);
  Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(file);
  return key;
}

Key other_publisher_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free); }

PublisherKey public_half(EVP_PKEY* key) {
  PublisherKey raw{};
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(key, raw.data(), &size);
  return raw;
}

std::string ed25519_sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return {};
  return signature;
}

std::string sha512(const std::string& bytes) {
  std::string digest(64, '\0');
  SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

// The publisher's side: installer bytes, the magic, and the signature of domain + SHA-512.
std::string signed_installer(EVP_PKEY* key, const std::string& installer,
                             std::string_view domain = INSTALLER_SIGNATURE_DOMAIN) {
  return installer + std::string(INSTALLER_SIGNATURE_MAGIC) +
         ed25519_sign(key, std::string(domain) + sha512(installer));
}

// A scratch TMPDIR for one test, removed afterwards.
class ScratchTemp {
 public:
  ScratchTemp() : env_({"TMPDIR", "PATH"}) {
    std::string pattern = (fs::temp_directory_path() / "tovik-update-test.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    setenv("TMPDIR", dir_.c_str(), 1);
    setenv("PATH", "/usr/bin:/bin", 1);
  }
  ~ScratchTemp() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  testing::EnvGuard env_;
  fs::path dir_;
};

// The update directory's entries by name.
std::vector<std::string> update_directory_entries() {
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(update_directory()))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(InstallerName, CleaningAndKindTable) {
  struct Row {
    std::string filename;
    std::string expected;  // the name, or the refusal of tovik_update_begin
  };
  const std::string a124(124, 'a');
  const Row rows[] = {
      {"C:\\Users\\me\\Downloads\\Setup.EXE", "Setup.EXE"},
      {"/home/me/x.deb", "x.deb"},
      {"a/b\\c.msi", "c.msi"},
      {"c:\\x/y\\Tovik.AppImage", "Tovik.AppImage"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"downloads/", "bad installer name"},
      {"", "bad installer name"},
      {"...", "bad installer name"},
      {"//\\\\", "bad installer name"},
      {" \t\xC3\xA9", "bad installer name"},
      {a124 + ".exe", a124 + ".exe"},  // 128 characters
      {"a" + a124 + ".exe", "bad installer name"},  // 129
      {"  " + a124 + " .exe", a124 + ".exe"},  // dropped characters do not count
      {".exe", "unsupported installer kind"},
      {"..exe", "unsupported installer kind"},
      {"setup.exe.", "setup.exe"},
      {"..setup.deb..", "setup.deb"},
      {"my setup.deb", "mysetup.deb"},
      {"caf\xC3\xA9-1_2.MSI", "caf-1_2.MSI"},
      {"\xC3\xA9.deb", "unsupported installer kind"},  // ".deb" loses its dot
      {"x.tar.gz", "unsupported installer kind"},
      {"x.deb.txt", "unsupported installer kind"},
      {"x.appimagE", "x.appimagE"},
      {"x.AppImage.sh", "unsupported installer kind"},
      {"x.ex e", "x.exe"},
      {"x.exe\n", "x.exe"},
  };
  for (const Row& row : rows) {
    Result<std::string> name = clean_installer_name(row.filename);
    std::string got;
    if (!name) {
      got = name.error();
    } else {
      got = has_installer_kind(*name) ? *name : "unsupported installer kind";
    }
    EXPECT_EQ(got, row.expected) << "`" << row.filename << "`";
  }
}

TEST(UpdateBase64, DecodingTable) {
  struct Row {
    std::string text;
    std::optional<std::string> bytes;  // nothing: "bad base64"
  };
  const Row rows[] = {
      // RFC 4648 vectors, with and without padding.
      {"", ""},           {"Zg==", "f"},       {"Zg", "f"},          {"Zm8=", "fo"},
      {"Zm8", "fo"},      {"Zm9v", "foo"},     {"Zm9vYg==", "foob"}, {"Zm9vYg", "foob"},
      {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"}, {"////", "\xFF\xFF\xFF"}, {"AAAA", std::string(3, '\0')},
      // Blanks anywhere are skipped.
      {" Zm9v\r\n\tYmFy ", "foobar"}, {"Z m 9 v", "foo"}, {"\n\n", ""},
      // "=" ends it all; whatever follows, forbidden bytes included, is ignored.
      {"Zm8=Zm9v", "fo"}, {"Zm8=-_\xC3\xA9!", "fo"}, {"=Zm9v", ""}, {"====", ""},
      {"Zm9v=", "foo"}, {"Zm9vY=mFy", "foo"},
      // Left-over bits are dropped; the last group is not examined.
      {"Z", ""}, {"Zm9vY", "foo"}, {"Zh==", "f"}, {"Zm9=", "fo"},
      // Forbidden: URL-safe letters, other ASCII, any byte of a non-ASCII character.
      {"-", std::nullopt},  {"_", std::nullopt},       {"Zm9v-", std::nullopt},
      {"Zm_9", std::nullopt}, {"Zm9v\xC3\xA9", std::nullopt}, {"\x80", std::nullopt},
      {"\xFF", std::nullopt}, {"Zm9v*", std::nullopt}, {std::string("Zm\0v", 4), std::nullopt},
      {"Zm9v\v", std::nullopt}, {"Zm9v\f", std::nullopt}, {".", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_update_base64(row.text), row.bytes) << "`" << row.text << "`";
  }
}

TEST(UpdateBase64, EveryByteValueAndEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t length = 0; length <= all.size(); length += 1 + length / 7) {
    const std::string bytes = all.substr(all.size() - length);
    std::string text = base64(bytes);
    EXPECT_EQ(decode_update_base64(text), bytes) << length;
    while (!text.empty() && text.back() == '=') text.pop_back();
    EXPECT_EQ(decode_update_base64(text), bytes) << length << " without padding";
  }
}

// The decoding rules read one byte at a time, as plainly as they are written down.
std::optional<std::string> reference_base64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t waiting = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') break;
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos || c == '\0') return std::nullopt;
    waiting = (waiting << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((waiting >> bits) & 0xFF);
    }
  }
  return out;
}

// Long texts with blanks that shift the groups, padding and stray bytes here and there, as the
// fast path for whole groups meets them.
TEST(UpdateBase64, AgreesWithTheRulesOnMixedTexts) {
  std::mt19937 random(20261231);
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string odd = " \t\r\n=-_*\x80\xFF";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t length = random() % 200;
    const unsigned odd_share = 1 + random() % 60;  // one odd byte in this many, on average
    for (std::size_t i = 0; i < length; ++i) {
      text += random() % odd_share == 0 ? odd[random() % odd.size()] : plain[random() % 64];
    }
    ASSERT_EQ(decode_update_base64(text), reference_base64(text)) << "`" << text << "`";
  }
}

TEST(UpdatePercent, Table) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Row {
    uint64_t received, total;
    int32_t percent;
  };
  const Row rows[] = {
      {0, 0, -1},      {5000, 0, -1},    {max, 0, -1},     {0, 4096, 0},     {1024, 4096, 25},
      {1, 8, 13},      {3, 8, 38},       {5, 8, 63},       {7, 8, 88},       {1, 200, 1},
      {199, 200, 100}, {1, 400, 0},      {3, 400, 1},      {1, 3, 33},       {2, 3, 67},
      {4096, 4096, 100}, {4097, 4096, 100}, {max, 1, 100}, {1, max, 0},      {max, max, 100},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(update_percent(row.received, row.total), row.percent)
        << row.received << " of " << row.total;
  }
}

TEST(UpdateProgress, CompactJsonInItsOwnKeyOrder) {
  const std::pair<UpdateProgress, std::string> rows[] = {
      {{1024, 4096, 25}, R"({"received":1024,"total":4096,"percent":25})"},
      {{7, 0, -1}, R"({"received":7,"total":0,"percent":-1})"},
      {{std::numeric_limits<uint64_t>::max(), 1, 100},
       R"({"received":18446744073709551615,"total":1,"percent":100})"},
  };
  for (const auto& [progress, text] : rows) EXPECT_EQ(progress.to_json().dump(), text);
}

TEST(UpdateDirectory, FollowsTmpdir) {
  testing::EnvGuard env({"TMPDIR"});
  EXPECT_EQ(update_directory(), fs::path("/tmp/tovik-update"));
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(update_directory(), fs::path("/tmp/tovik-update"));
  setenv("TMPDIR", "/scratch/t", 1);
  EXPECT_EQ(update_directory(), fs::path("/scratch/t/tovik-update"));
}

// The build files read the test key from its one place; it must be the published private
// key's public half, or a test build would trust a key no test signs with.
TEST(InstallerSignature, TestKeyFileHoldsThePublicHalfOfTheTestKey) {
  Key key = test_publisher_key();
  ASSERT_TRUE(key);
  std::string text = read_file(TOVIK_UPDATE_FIXTURES "/test-only-publisher-key.pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const PublisherKey raw = public_half(key.get());
  EXPECT_EQ(text, base64(std::string(raw.begin(), raw.end())));
}

TEST(InstallerSignature, AcceptsOnlyTheUntouchedSignedBytes) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  Key stranger = other_publisher_key();
  ASSERT_TRUE(publisher && stranger);
  const PublisherKey key = public_half(publisher.get());
  // Longer than one read block, so hashing in pieces is covered.
  std::string installer;
  for (int i = 0; i < 70000; ++i) installer += static_cast<char>((i * 7) & 0xFF);
  const std::string good = signed_installer(publisher.get(), installer);
  const std::size_t magic_at = installer.size();
  const std::size_t signature_at = magic_at + INSTALLER_SIGNATURE_MAGIC.size();

  auto flipped = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct Row {
    std::string name;
    std::string bytes;
    std::optional<uint64_t> accepted;  // the publisher's length, or refused
  };
  const Row rows[] = {
      {"signed", good, installer.size()},
      {"empty installer, signed", signed_installer(publisher.get(), ""), 0},
      {"first byte changed", flipped(0), std::nullopt},
      {"last installer byte changed", flipped(magic_at - 1), std::nullopt},
      {"magic changed", flipped(magic_at + 3), std::nullopt},
      {"signature changed", flipped(signature_at + 10), std::nullopt},
      {"no trailer", installer, std::nullopt},
      {"shorter than a trailer", good.substr(good.size() - INSTALLER_TRAILER_SIZE + 1), std::nullopt},
      {"one byte after the trailer", good + "x", std::nullopt},
      {"trailer cut by one byte", good.substr(0, good.size() - 1), std::nullopt},
      {"another publisher", signed_installer(stranger.get(), installer), std::nullopt},
      {"no domain text", signed_installer(publisher.get(), installer, ""), std::nullopt},
      {"signed twice", signed_installer(publisher.get(), good), good.size()},
  };
  const fs::path path = scratch.dir() / "installer";
  const fs::path copy = scratch.dir() / "copy";
  for (const Row& row : rows) {
    write_file(path, row.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const int copy_fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_GE(copy_fd, 0);
    Result<uint64_t> verified = verify_installer_signature(fd, row.bytes.size(), key, copy_fd);
    ::close(fd);
    ::close(copy_fd);
    if (row.accepted) {
      EXPECT_TRUE(verified) << row.name << ": " << (verified ? "" : verified.error());
      if (verified) {
        EXPECT_EQ(*verified, *row.accepted) << row.name;
        EXPECT_EQ(read_file(copy), row.bytes.substr(0, *row.accepted)) << row.name;
      }
    } else {
      ASSERT_FALSE(verified) << row.name;
      EXPECT_EQ(verified.error(), INSTALLER_SIGNATURE_REFUSAL) << row.name;
    }
  }
}

// Begin, chunks and install on the slot, in the failure table's order, with real files.
TEST(UpdateSlotSteps, RefusalsLeaveTheSlotAsItWas) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  const std::optional<PublisherKey> key = public_half(publisher.get());
  UpdateSlot slot;

  EXPECT_EQ(append_update_chunk(slot, "-").error(), "bad base64");
  EXPECT_EQ(append_update_chunk(slot, "Zm9v").error(), "no download in progress");
  EXPECT_EQ(start_update_installer(slot, key).error(), "no download in progress");
  EXPECT_EQ(tovik_update_begin(slot, "x.zip", 3).error(), "unsupported installer kind");
  EXPECT_FALSE(fs::exists(update_directory()));

  const fs::path path = update_directory() / "Setup.deb";
  Result<nlohmann::json> begun = tovik_update_begin(slot, "C:\\dl\\Setup.deb", 3);
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(*begun, nlohmann::json(path.string()));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(start_update_installer(slot, key).error(), "incomplete download");

  Result<UpdateProgress> first = append_update_chunk(slot, "Zm9v");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->to_json().dump(), R"({"received":3,"total":3,"percent":100})");
  Result<UpdateProgress> empty = append_update_chunk(slot, " = ignored");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->received, 3u);
  EXPECT_EQ(append_update_chunk(slot, "Zm9v_").error(), "bad base64");
  ASSERT_TRUE(append_update_chunk(slot, "YQ"));
  EXPECT_EQ(read_file(path), "fooa");
  EXPECT_EQ(start_update_installer(slot, key).error(), "size mismatch");

  // A file changed behind the slot's back no longer matches what was received.
  write_file(path, "fooab");
  EXPECT_EQ(start_update_installer(slot, key).error(), "incomplete download");
  fs::remove(path);
  EXPECT_EQ(append_update_chunk(slot, "Zm9v").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(path));  // not created again
  EXPECT_EQ(start_update_installer(slot, key).error(), "incomplete download");

  // Begin again: the same name is truncated and received starts from zero, without a total.
  write_file(path, "old bytes");
  ASSERT_TRUE(tovik_update_begin(slot, "Setup.deb", std::nullopt));
  EXPECT_EQ(fs::file_size(path), 0u);
  Result<UpdateProgress> restarted = append_update_chunk(slot, "Zm9v");
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->to_json().dump(), R"({"received":3,"total":0,"percent":-1})");
  EXPECT_EQ(start_update_installer(slot, key).error(), INSTALLER_SIGNATURE_REFUSAL);
  EXPECT_EQ(read_file(path), "foo");
  // Refused installs leave no copy behind: the update directory holds the downloads alone.
  EXPECT_EQ(update_directory_entries(), (std::vector<std::string>{"Setup.deb"}));

  // The update directory cannot be made where a file stands, nor below one.
  ScratchTemp blocked;
  write_file(blocked.dir() / "tovik-update", "");
  EXPECT_EQ(tovik_update_begin(slot, "y.deb", std::nullopt).error(),
            "File exists (os error 17)");
  setenv("TMPDIR", (blocked.dir() / "tovik-update" / "deeper").c_str(), 1);
  EXPECT_EQ(tovik_update_begin(slot, "y.deb", std::nullopt).error(),
            "Not a directory (os error 20)");
  EXPECT_EQ(slot.download->path, path);
  setenv("TMPDIR", (blocked.dir() / "new" / "parents").c_str(), 1);
  ASSERT_TRUE(tovik_update_begin(slot, "y.deb", std::nullopt));
  EXPECT_TRUE(fs::is_regular_file(blocked.dir() / "new" / "parents" / "tovik-update" / "y.deb"));
}

// Another user's directory, one that others may write to, or a link in its place, would let
// somebody else swap or link the installer: nothing is created or read there and the slot
// keeps its download.
TEST(UpdateSlotSteps, RefusesAnUpdateDirectoryThatOthersMayWrite) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  const std::optional<PublisherKey> key = public_half(publisher.get());
  const fs::path directory = scratch.dir() / "tovik-update";
  const std::string foreign = "update directory " + directory.string() + " is not this user's own";
  const std::string writable =
      "update directory " + directory.string() + " may be written by other users";

  // Made by the shell, whatever the file-creation mask: this user's alone.
  const mode_t mask = umask(0);
  UpdateSlot slot;
  Result<nlohmann::json> begun = tovik_update_begin(slot, "kept.deb", std::nullopt);
  umask(mask);
  ASSERT_TRUE(begun) << begun.error();
  struct stat info;
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  const fs::path kept = slot.download->path;

  struct Row {
    mode_t mode;
    std::string refusal;  // empty: accepted
  };
  const Row rows[] = {
      {0700, ""}, {0755, ""}, {0750, ""}, {0711, ""}, {01755, ""},
      {0770, writable}, {0720, writable}, {0702, writable}, {0777, writable}, {01777, writable},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(::chmod(directory.c_str(), row.mode), 0);
    Result<nlohmann::json> again = tovik_update_begin(slot, "x.deb", std::nullopt);
    EXPECT_EQ(again ? "" : again.error(), row.refusal) << std::oct << row.mode;
  }
  // A directory that turned writable after the begin takes no chunk and starts nothing.
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
  ASSERT_TRUE(tovik_update_begin(slot, "kept.deb", std::nullopt));
  ASSERT_TRUE(append_update_chunk(slot, base64(signed_installer(publisher.get(), "pkg"))));
  ASSERT_EQ(::chmod(directory.c_str(), 0770), 0);
  EXPECT_EQ(append_update_chunk(slot, "Zm9v").error(), writable);
  EXPECT_EQ(start_update_installer(slot, key).error(), writable);
  ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);

  fs::remove_all(directory);
  fs::create_directory(scratch.dir() / "elsewhere");
  fs::create_directory_symlink(scratch.dir() / "elsewhere", directory);
  EXPECT_EQ(tovik_update_begin(slot, "x.deb", std::nullopt).error(), foreign);
  EXPECT_FALSE(fs::exists(scratch.dir() / "elsewhere" / "x.deb"));

  if (geteuid() == 0) {
    fs::remove(directory);
    fs::create_directory(directory);
    ASSERT_EQ(chown(directory.c_str(), 65534, 65534), 0);
    EXPECT_EQ(tovik_update_begin(slot, "x.deb", std::nullopt).error(), foreign);
  }
  EXPECT_EQ(slot.download->path, kept);
}

// A link planted at the installer's name is never followed: not to truncate, not to append,
// not to check or start what it points to.
TEST(UpdateSlotSteps, NeverWritesOrStartsThroughALinkAtTheInstallersName) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  const std::optional<PublisherKey> key = public_half(publisher.get());
  const std::string signed_bytes = signed_installer(publisher.get(), "package bytes");
  const fs::path target = scratch.dir() / "target";
  write_file(target, signed_bytes);
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  UpdateSlot slot;

  ASSERT_TRUE(tovik_update_begin(slot, "first.deb", std::nullopt));
  const fs::path path = update_directory() / "pkg.deb";
  fs::create_symlink(target, path);
  EXPECT_EQ(tovik_update_begin(slot, "pkg.deb", std::nullopt).error(), loop);
  EXPECT_EQ(slot.download->path, update_directory() / "first.deb");

  fs::remove(path);
  ASSERT_TRUE(tovik_update_begin(slot, "pkg.deb", signed_bytes.size()));
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_EQ(append_update_chunk(slot, base64(signed_bytes)).error(), loop);
  EXPECT_EQ(slot.download->received, 0u);

  // The slot agrees with the link's target in length, yet the target is not what was received.
  slot.download->received = signed_bytes.size();
  EXPECT_EQ(start_update_installer(slot, key).error(), "incomplete download");
  EXPECT_EQ(read_file(target), signed_bytes);
  EXPECT_TRUE(fs::is_symlink(path));
}

// An empty publisher key: self-update is not configured, and no install gets further.
TEST(UpdateSlotSteps, WithoutAKeyEveryInstallSaysSelfUpdateIsNotConfigured) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  UpdateSlot slot;
  EXPECT_EQ(start_update_installer(slot, std::nullopt).error(), UPDATE_NOT_CONFIGURED_REFUSAL);
  const std::string signed_bytes = signed_installer(publisher.get(), "package bytes");
  ASSERT_TRUE(tovik_update_begin(slot, "pkg.deb", signed_bytes.size()));
  ASSERT_TRUE(append_update_chunk(slot, base64(signed_bytes)));
  EXPECT_EQ(start_update_installer(slot, std::nullopt).error(), UPDATE_NOT_CONFIGURED_REFUSAL);
  EXPECT_EQ(std::distance(fs::directory_iterator(update_directory()), fs::directory_iterator()), 1);
}

// What the installer script records each time it runs: its first line, then its arguments.
std::string installer_script(const fs::path& record, const std::string& says,
                             std::size_t padding = 0) {
  std::string script = "#!/bin/sh\nprintf '%s\\n' " + says + " \"$@\" >> " + record.string() +
                       "\nexit 0\n";
  if (padding > 0) script += "#" + std::string(padding, 'x') + "\n";
  return script;
}

// The record the started installer leaves, once it is complete.
std::string wait_for_record(const fs::path& record) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    text = read_file(record);
    if (!text.empty() && text.back() == '\n' && text.find("/R\n") != std::string::npos) break;
    usleep(10000);
  }
  return text;
}

std::vector<fs::path> private_copies() {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(update_directory())) {
    if (entry.is_directory()) {
      for (const auto& inner : fs::directory_iterator(entry.path())) copies.push_back(inner.path());
    }
  }
  return copies;
}

// `bytes` downloaded as "Setup.exe" in pieces of 4 MiB, its size announced, and made runnable.
fs::path runnable_download(UpdateSlot& slot, const std::string& bytes) {
  EXPECT_TRUE(tovik_update_begin(slot, "Setup.exe", bytes.size()));
  for (std::size_t at = 0; at < bytes.size(); at += 4u << 20)
    EXPECT_TRUE(append_update_chunk(slot, base64(bytes.substr(at, 4u << 20))));
  const fs::path path = update_directory() / "Setup.exe";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// An .exe is started as it is: without execute permission the start fails, the download stays
// whole and no copy is left; with it, the verified copy starts and the download is untouched.
TEST(UpdateSlotSteps, FailedStartLeavesTheDownloadForARetry) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  const std::optional<PublisherKey> key = public_half(publisher.get());
  const fs::path record = scratch.dir() / "ran";
  const std::string installer = installer_script(record, "signed");
  const std::string signed_bytes = signed_installer(publisher.get(), installer);
  UpdateSlot slot;
  ASSERT_TRUE(tovik_update_begin(slot, "Setup.exe", signed_bytes.size()));
  for (std::size_t at = 0; at < signed_bytes.size(); at += 30)
    ASSERT_TRUE(append_update_chunk(slot, base64(signed_bytes.substr(at, 30))));
  const fs::path path = update_directory() / "Setup.exe";

  EXPECT_EQ(start_update_installer(slot, key).error(),
            "Failed to start installer: Permission denied (os error 13)");
  EXPECT_EQ(read_file(path), signed_bytes);
  EXPECT_TRUE(private_copies().empty());

  fs::permissions(path, fs::perms::owner_all);
  Result<fs::path> started = start_update_installer(slot, key);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, path);
  EXPECT_EQ(wait_for_record(record), "signed\n/S\n/UPDATE\n/R\n");
  EXPECT_EQ(read_file(path), signed_bytes);
  const std::vector<fs::path> copies = private_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename(), "Setup.exe");
  EXPECT_EQ(read_file(copies[0]), installer);
  EXPECT_EQ(fs::status(copies[0]).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(copies[0].parent_path()).permissions(), fs::perms::owner_all);
}

// A slot, the test key and the record of a started installer, for the installs of one shell.
class UpdateOneInstaller : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(publisher); }

  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  std::optional<PublisherKey> key =
      publisher ? std::optional(public_half(publisher.get())) : std::nullopt;
  fs::path record = scratch.dir() / "ran";
  UpdateSlot slot;
};

// Once an installer has started, the shell is on its way out: a second install would start a
// second installer from a second copy, and a begin or a piece would rewrite what the first may
// still be reading. Each is refused and changes nothing.
TEST_F(UpdateOneInstaller, AfterAStartEveryCommandIsRefusedAndNothingMoreIsMade) {
  const std::string signed_bytes =
      signed_installer(publisher.get(), installer_script(record, "signed"));
  const fs::path path = runnable_download(slot, signed_bytes);
  Result<fs::path> started = start_update_installer(slot, key);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for_record(record), "signed\n/S\n/UPDATE\n/R\n");

  struct Row {
    const char* call;
    std::function<std::string()> refusal;  // empty when the call was answered
  };
  const auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
  const Row rows[] = {
      {"install again", [&] { return error_of(start_update_installer(slot, key)); }},
      {"begin the same name", [&] { return error_of(tovik_update_begin(slot, "Setup.exe", 4)); }},
      {"begin another name", [&] { return error_of(tovik_update_begin(slot, "other.deb", {})); }},
      {"a piece", [&] { return error_of(append_update_chunk(slot, "Zm9v")); }},
      {"an empty piece", [&] { return error_of(append_update_chunk(slot, "")); }},
      {"a piece that is not base64", [&] { return error_of(append_update_chunk(slot, "-")); }},
  };
  for (const Row& row : rows) EXPECT_EQ(row.refusal(), INSTALLER_STARTING_REFUSAL) << row.call;

  ASSERT_TRUE(slot.download);
  EXPECT_EQ(slot.download->path, path);
  EXPECT_EQ(slot.download->total, signed_bytes.size());
  EXPECT_EQ(slot.download->received, signed_bytes.size());
  EXPECT_EQ(read_file(path), signed_bytes);
  const std::vector<std::string> entries = update_directory_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].starts_with(".install-")) << entries[0];
  EXPECT_EQ(entries[1], "Setup.exe");
  EXPECT_EQ(private_copies().size(), 1u);
  EXPECT_EQ(read_file(record), "signed\n/S\n/UPDATE\n/R\n");
}

// The claim is taken before the check, which takes a while for a large installer: of two
// installs at the same moment, one starts and the other is refused at once.
TEST_F(UpdateOneInstaller, TwoInstallsAtOnceStartOne) {
  const std::string large = installer_script(record, "signed", 32u << 20);
  runnable_download(slot, signed_installer(publisher.get(), large));

  std::atomic<bool> go{false};
  std::optional<Result<fs::path>> outcomes[2];
  std::thread installs[2];
  for (int i = 0; i < 2; ++i) {
    installs[i] = std::thread([&, i] {
      while (!go.load()) std::this_thread::yield();
      outcomes[i].emplace(start_update_installer(slot, key));
    });
  }
  go = true;
  for (std::thread& install : installs) install.join();
  std::vector<std::string> answers;
  for (const auto& outcome : outcomes) answers.push_back(*outcome ? "started" : outcome->error());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::string>{std::string(INSTALLER_STARTING_REFUSAL), "started"}));
  EXPECT_EQ(private_copies().size(), 1u);
  EXPECT_EQ(wait_for_record(record), "signed\n/S\n/UPDATE\n/R\n");
}

// Between the check and the start the page begins the same name again and sends other bytes,
// and whoever held the download open rewrites it: the bytes that start are the checked ones.
TEST(UpdateSlotSteps, WhatStartsIsWhatWasChecked) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  const PublisherKey key = public_half(publisher.get());
  const fs::path record = scratch.dir() / "ran";
  const std::string good = installer_script(record, "signed");
  const std::string evil = installer_script(record, "unsigned");
  const std::string signed_bytes = signed_installer(publisher.get(), good);
  UpdateSlot slot;
  ASSERT_TRUE(tovik_update_begin(slot, "Setup.exe", std::nullopt));
  ASSERT_TRUE(append_update_chunk(slot, base64(signed_bytes)));
  const fs::path path = update_directory() / "Setup.exe";
  fs::permissions(path, fs::perms::owner_all);
  const int held = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(held, 0);

  Result<VerifiedInstaller> verified = take_verified_installer(*slot.download, key);
  ASSERT_TRUE(verified) << verified.error();
  ASSERT_EQ(::pwrite(held, evil.data(), evil.size(), 0), static_cast<ssize_t>(evil.size()));
  ::close(held);
  ASSERT_TRUE(tovik_update_begin(slot, "Setup.exe", std::nullopt));
  ASSERT_TRUE(append_update_chunk(slot, base64(evil)));
  fs::permissions(path, fs::perms::owner_all);

  Result<pid_t> started = start_verified_installer(*verified);
  ASSERT_TRUE(started) << started.error();
  (void)wait_for(*started);
  EXPECT_EQ(wait_for_record(record), "signed\n/S\n/UPDATE\n/R\n");
}

// Another process renames unsigned scripts over the download and rewrites it in place while a
// large installer is hashed: the call either refuses or starts the signed bytes, never others.
TEST(UpdateSlotSteps, ASwapDuringTheCheckNeverRuns) {
  ScratchTemp scratch;
  Key publisher = test_publisher_key();
  ASSERT_TRUE(publisher);
  const std::optional<PublisherKey> key = public_half(publisher.get());
  const fs::path record = scratch.dir() / "ran";
  const std::string good = installer_script(record, "signed", 32u << 20);
  const std::string evil = installer_script(record, "unsigned");
  const std::string signed_bytes = signed_installer(publisher.get(), good);
  UpdateSlot slot;
  const fs::path path = runnable_download(slot, signed_bytes);
  const fs::path swap = update_directory() / "swap";

  // The same length as the signed file, so only the bytes tell them apart.
  const std::string unsigned_bytes = evil + std::string(signed_bytes.size() - evil.size(), '#');
  const std::string watched = "/proc/" + std::to_string(getpid()) + "/fd";
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    const int held = ::open(path.c_str(), O_WRONLY);
    // Starts once the shell's side has the download open, that is while it is being hashed.
    for (bool opened = false; !opened;) {
      for (int fd = 3; fd < 64 && !opened; ++fd) {
        char link[4096];
        const std::string entry = watched + "/" + std::to_string(fd);
        const ssize_t n = ::readlink(entry.c_str(), link, sizeof link);
        opened = n == static_cast<ssize_t>(path.native().size()) &&
                 path.native().compare(0, path.native().size(), link, n) == 0 &&
                 fd != held;
      }
    }
    for (;;) {
      (void)::pwrite(held, unsigned_bytes.data(), evil.size(), 0);
      const int fd = ::open(swap.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
      (void)::write(fd, unsigned_bytes.data(), unsigned_bytes.size());
      ::close(fd);
      (void)::rename(swap.c_str(), path.c_str());
    }
  }
  Result<fs::path> started = start_update_installer(slot, key);
  kill(swapper, SIGKILL);
  (void)wait_for(swapper);
  if (started) {
    EXPECT_EQ(wait_for_record(record), "signed\n/S\n/UPDATE\n/R\n");
  } else {
    EXPECT_EQ(started.error(), INSTALLER_SIGNATURE_REFUSAL);
    usleep(100000);
    EXPECT_FALSE(fs::exists(record));
  }
}

TEST(UpdateDispatch, ArgumentsAreReadBeforeAnythingRuns) {
  struct Row {
    const char* command;
    const char* payload;
    const char* error;
  };
  const Row rows[] = {
      {"tovik_update_begin", R"({"total":1})",
       "invalid args `filename` for command `tovik_update_begin`: command tovik_update_begin "
       "missing required key filename"},
      {"tovik_update_begin", R"({"filename":7,"total":-1})",
       "invalid args `filename` for command `tovik_update_begin`: invalid type: integer `7`, "
       "expected a string"},
      {"tovik_update_begin", R"({"filename":"x.deb","total":-1})",
       "invalid args `total` for command `tovik_update_begin`: invalid value: integer `-1`, "
       "expected u64"},
      {"tovik_update_begin", R"({"filename":"x.deb","total":1.5})",
       "invalid args `total` for command `tovik_update_begin`: invalid type: floating point "
       "`1.5`, expected u64"},
      {"tovik_update_begin", R"({"filename":"x.deb","total":"5"})",
       "invalid args `total` for command `tovik_update_begin`: invalid type: string \"5\", "
       "expected u64"},
      {"tovik_update_chunk", R"({"data":null})",
       "invalid args `data` for command `tovik_update_chunk`: invalid type: null, expected a "
       "string"},
  };
  for (const Row& row : rows) {
    std::optional<webshell::Answer> answer;
    webshell::Invocation call(row.command, nlohmann::json::parse(row.payload), "main", nullptr,
                              webshell::Resolver(row.command, [&](webshell::Answer&& given) {
                                answer = std::move(given);
                              }));
    EXPECT_TRUE(dispatch_command(std::move(call)));
    ASSERT_TRUE(answer) << row.payload;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, nlohmann::json(row.error)) << row.payload;
  }
}

}  // namespace
}  // namespace tovik
