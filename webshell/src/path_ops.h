// Lexical path operations of the paths service (POSIX paths; the file system is not read).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovik/result.h"

namespace webshell::detail {

// Collapses repeated "/" and ".", resolves ".." against the component before it ("/.." is
// "/"; leading ".." of a relative path stay), drops a trailing "/". "" becomes ".".
std::string normalize_path(std::string_view path);
// Appends each part in turn; an absolute part starts over. Empty parts are skipped.
std::string join_paths(const std::vector<std::string>& parts);
// join_paths(cwd, parts...), always absolute.
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
bool is_absolute_path(std::string_view path);
// Last component; `ext` (with or without its dot) is cut when the name ends with it.
tovik::Result<std::string> path_basename(std::string_view path, std::string_view ext = {});
tovik::Result<std::string> path_dirname(std::string_view path);
// Extension of the last component, without the dot; dot files ("/.bashrc") have none.
tovik::Result<std::string> path_extname(std::string_view path);

}  // namespace webshell::detail
