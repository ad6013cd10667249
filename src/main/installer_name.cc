/*
 * Decides from a file name alone how an installer is stored and run; nothing here opens the file.
 * The page's name is first cleaned to a single path component, and its ending then picks the kind,
 * which in turn sets the program and the mode of the copy.
 */
#include "installer_name.h"

namespace tovik {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Result<std::string> clean_installer_name(std::string_view filename) {
  // For example "C:\tmp\..Setup (1).exe" is cut to "..Setup (1).exe", filtered to "..Setup1.exe"
  // and trimmed to "Setup1.exe".
  const std::size_t separator = filename.find_last_of("/\\");
  const std::string_view last =
      separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  std::string name;
  for (char c : last) {
    if (kept_in_name(c)) name += c;
  }
  // Dots are trimmed after the filter, since a dropped character can expose one: "(.x" becomes
  // ".x". The result is thus never "." or "..".
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return Err_text("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > INSTALLER_NAME_LIMIT) return Err_text("bad installer name");
  return name;
}

bool has_installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view kind : INSTALLER_KINDS) {
    if (lower.ends_with(kind)) return true;
  }
  return false;
}

InstallerKind installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) return InstallerKind::windows;
  if (lower.ends_with(".appimage")) return InstallerKind::appimage;
  // The fallback takes any other ending, not just ".deb"; has_installer_kind is the test that
  // refuses unlisted kinds.
  return InstallerKind::package;
}

InstallerProgram installer_program(const std::filesystem::path& installer) {
  switch (installer_kind(installer.filename().string())) {
    case InstallerKind::windows:
      return {installer.string(), {"/S", "/UPDATE", "/R"}, ProgramLookup::exact_path};
    case InstallerKind::appimage:
      return {installer.string(), {}, ProgramLookup::exact_path};
    case InstallerKind::package:
      break;
  }
  return {"xdg-open", {installer.string()}, ProgramLookup::search_path};
}

// A Windows installer keeps the download's own, so one that the system cannot run fails to
// start as it would have; an AppImage is made executable; a package is only read.
mode_t copy_mode(InstallerKind kind, mode_t download_mode) {
  switch (kind) {
    // The mask drops the file type and the set-user-ID, set-group-ID and sticky bits: 0100755
    // becomes 0755.
    case InstallerKind::windows: return download_mode & 0777;
    case InstallerKind::appimage: return 0755;
    case InstallerKind::package: break;
  }
  return 0444;
}

}  // namespace tovik
