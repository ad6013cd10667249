/*
 * Checks a signed installer in one pass and can write a copy of the publisher's bytes on the way.
 * The bytes before the trailer are hashed block by block, the digest is placed behind the domain
 * text, and the trailer's signature is verified over that message. A failed check gives one and
 * the same refusal text, while file errors give the system's own. The copy is written before the
 * signature is known, so the caller must discard it unless the call succeeds.
 */
#include "installer_signature.h"

#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "tovik/update_key.h"
#include "update_base64.h"
#include "update_directory.h"

namespace tovik {
namespace {

constexpr std::size_t kHashBlock = 64 * 1024;

// Bytes read at `offset` until `size` or the end of the file; -1 with errno set on failure.
ssize_t read_at(int fd, unsigned char* data, std::size_t size, uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    // pread may return less than asked, hence the loop; it also leaves the descriptor's file
    // position alone.
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

std::optional<PublisherKey> built_in_publisher_key() {
  const std::optional<std::string> raw = decode_update_base64(settings::kUpdatePublicKey);
  PublisherKey key;
  // A setting that does not decode, or decodes to other than 32 bytes, counts as no key at all.
  if (!raw || raw->size() != key.size()) return std::nullopt;
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

Result<uint64_t> verify_installer_signature(int fd, uint64_t length, const PublisherKey& key,
                                            int copy_to) {
  const auto refused = [] { return Err_text(std::string(INSTALLER_SIGNATURE_REFUSAL)); };
  // Has to come before the subtraction, which would wrap for a file shorter than the 74-byte
  // trailer.
  if (length < INSTALLER_TRAILER_SIZE) return refused();
  const uint64_t installer_length = length - INSTALLER_TRAILER_SIZE;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha512(), nullptr) != 1) return refused();
  std::vector<unsigned char> block(kHashBlock);
  // With a length of 100074 the installer is 100000 bytes, read as blocks of 65536 and 34464.
  for (uint64_t at = 0; at < installer_length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(block.size(), installer_length - at));
    const ssize_t got = read_at(fd, block.data(), want, at);
    if (got < 0) return Err_text(os_error_text(errno));
    if (static_cast<std::size_t>(got) != want) return refused();  // the file shrank meanwhile
    if (EVP_DigestUpdate(hash.get(), block.data(), want) != 1) return refused();
    // The copy gets the very block that was hashed, whatever the file holds by now.
    if (copy_to >= 0) {
      if (const int error = write_all(copy_to, reinterpret_cast<const char*>(block.data()), want);
          error != 0)
        return Err_text(os_error_text(error));
    }
    at += want;
  }

  // Domain text and digest side by side: the message the publisher signed.
  std::array<unsigned char, INSTALLER_SIGNATURE_DOMAIN.size() + 64> message{};
  std::copy(INSTALLER_SIGNATURE_DOMAIN.begin(), INSTALLER_SIGNATURE_DOMAIN.end(), message.begin());
  unsigned int digest_size = 0;
  // The digest lands right after the 36 domain bytes, filling the 100-byte message exactly.
  if (EVP_DigestFinal_ex(hash.get(), message.data() + INSTALLER_SIGNATURE_DOMAIN.size(),
                         &digest_size) != 1 ||
      digest_size != 64)
    return refused();

  std::array<unsigned char, INSTALLER_TRAILER_SIZE> trailer{};
  const ssize_t got = read_at(fd, trailer.data(), trailer.size(), installer_length);
  if (got < 0) return Err_text(os_error_text(errno));
  if (static_cast<std::size_t>(got) != trailer.size()) return refused();
  if (!std::equal(INSTALLER_SIGNATURE_MAGIC.begin(), INSTALLER_SIGNATURE_MAGIC.end(),
                  trailer.begin()))
    return refused();
  const unsigned char* signature = trailer.data() + INSTALLER_SIGNATURE_MAGIC.size();

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the type passed to init is null and the whole message
  // goes in one call. Only a result of 1 is a match; OpenSSL can also return negative values for
  // errors, so a plain truth test would not do.
  if (!public_key || !verify ||
      EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, public_key.get()) != 1 ||
      EVP_DigestVerify(verify.get(), signature, INSTALLER_SIGNATURE_SIZE, message.data(),
                       message.size()) != 1)
    return refused();
  return installer_length;
}

}  // namespace tovik
