// The two parts of a path that the folder's steps need, cut at its last
// '/': the folder it names a file in, and the file's name there. Text only:
// nothing is looked at on disk.
#ifndef MORVA_PLATFORM_PATH_PARTS_H_
#define MORVA_PLATFORM_PATH_PARTS_H_

#include <string>

namespace morva {

// What comes before the last '/': "." when there is none, "/" when it is
// the first character ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string folder_of(const std::string& path);

// What comes after the last '/', the whole path when there is none ("a/b"
// -> "b", "b" -> "b", "a/" -> "").
std::string base_name_of(const std::string& path);

}  // namespace morva

#endif  // MORVA_PLATFORM_PATH_PARTS_H_
