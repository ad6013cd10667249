// What an installer's name decides: the name the page's file name is cleaned to, whether it is
// a kind the shell installs, the program that runs it and the mode of its private copy. Kinds
// are told by the name's ending, its ASCII letters taken in lower case; the name keeps its case.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "tovik/result.h"

namespace tovik {

inline constexpr std::array<std::string_view, 4> INSTALLER_KINDS = {".exe", ".msi", ".appimage",
                                                                    ".deb"};
inline constexpr std::size_t INSTALLER_NAME_LIMIT = 128;

// The part after the last "/" or "\", with only ASCII letters, digits, "-", "." and "_" kept
// and the leading and trailing dots removed; "bad installer name" when nothing is left or more
// than INSTALLER_NAME_LIMIT characters are.
Result<std::string> clean_installer_name(std::string_view filename);
// The name ends with one of INSTALLER_KINDS.
bool has_installer_kind(std::string_view name);

// How an installer runs: a Windows installer (".exe", ".msi") and an AppImage are started
// themselves, anything else is a package handed to "xdg-open".
enum class InstallerKind { windows, appimage, package };
InstallerKind installer_kind(std::string_view name);

struct InstallerProgram {
  std::string path;
  std::vector<std::string> arguments;
  ProgramLookup lookup;
};
// The program that installs the file at `installer`, by the kind of its name.
InstallerProgram installer_program(const std::filesystem::path& installer);

// The permissions of the private copy, given the download's own.
mode_t copy_mode(InstallerKind kind, mode_t download_mode);

}  // namespace tovik
