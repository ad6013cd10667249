// The publisher's signature on an installer. A signed installer is the publisher's installer
// bytes followed by a fixed trailer:
//   INSTALLER_SIGNATURE_MAGIC (10 bytes) | Ed25519 signature (64 bytes)
// signed over INSTALLER_SIGNATURE_DOMAIN followed by the SHA-512 of the installer bytes
// (OpenSSL 3.0 has no streaming Ed25519ph, so the file is hashed first and the digest signed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tovik/result.h"

namespace tovik {

inline constexpr std::string_view INSTALLER_SIGNATURE_MAGIC = "TOVIK-SIG1";
inline constexpr std::string_view INSTALLER_SIGNATURE_DOMAIN =
    std::string_view("tovik-velmar installer signature v1\0", 36);
inline constexpr std::size_t INSTALLER_SIGNATURE_SIZE = 64;
inline constexpr std::size_t INSTALLER_TRAILER_SIZE =
    INSTALLER_SIGNATURE_MAGIC.size() + INSTALLER_SIGNATURE_SIZE;
inline constexpr std::string_view INSTALLER_SIGNATURE_REFUSAL = "installer signature is not valid";
using PublisherKey = std::array<uint8_t, 32>;

// The publisher's key of this build (the TOVIK_UPDATE_PUBLIC_KEY build setting); nothing when
// the setting is empty, and then self-update is not configured.
std::optional<PublisherKey> built_in_publisher_key();

// Checks the signed installer open at `fd` (`length` bytes) against `key`, writing the
// publisher's bytes to `copy_to` as they are hashed when it is a descriptor. The length of the
// publisher's bytes when it verifies; INSTALLER_SIGNATURE_REFUSAL when it does not; the
// operating-system error text when a file cannot be read or written.
Result<uint64_t> verify_installer_signature(int fd, uint64_t length, const PublisherKey& key,
                                            int copy_to = -1);

}  // namespace tovik
