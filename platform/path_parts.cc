/*
 * Cuts a path in two at the '/' nearest its end, so in "a//b" the extra slash stays with the
 * folder.
 */
#include "platform/path_parts.h"

namespace morva {

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace morva
