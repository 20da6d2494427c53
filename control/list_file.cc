/*
 * Expands the file arguments of a send into plain paths. send_paths reads each @LIST and has
 * list_paths cut its text into lines. Paths from a list are taken as they stand, so a line
 * beginning with @ opens no further list.
 */
#include "control/list_file.h"

#include "platform/files.h"

namespace morva {

std::vector<std::string> list_paths(const std::string& text) {
  std::vector<std::string> paths;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // A last line without LF still counts; from then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
    from = end + 1;
  }
  return paths;
}

bool send_paths(const std::vector<std::string>& arguments, std::vector<std::string>* paths,
                std::string* error) {
  paths->clear();
  for (const std::string& argument : arguments) {
    if (argument.size() < 2 || argument[0] != '@') {
      paths->push_back(argument);
      continue;
    }
    const std::string list = argument.substr(1);
    std::string text;
    std::string why;
    // Asking for one byte above the limit lets the size test below tell a list that is too long.
    if (!read_file_prefix(list, kMostListBytes + 1, &text, &why)) {
      *error = "list " + list + ": " + why;
      return false;
    }
    if (text.size() > kMostListBytes) {
      *error = "list " + list + ": longer than " + std::to_string(kMostListBytes) + " bytes";
      return false;
    }
    const std::vector<std::string> named = list_paths(text);
    if (named.empty()) {
      *error = "list " + list + ": names no file";
      return false;
    }
    paths->insert(paths->end(), named.begin(), named.end());
  }
  return true;
}

}  // namespace morva
