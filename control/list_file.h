// The files of a send as the command line names them: FILE arguments and
// @LIST arguments, mixed, in order. A list file holds one path per line,
// as boards write their batch lists: a line ends with LF or CR LF, the
// spaces of a name are kept (leading and trailing ones included), and an
// empty line is passed over. A line holding a NUL byte is kept whole: no
// file has such a name, so that entry alone fails to open (recorded as any
// file that cannot be opened, the others going on), and the name is never
// cut short at the NUL into another file's. An argument that is "@" alone
// is a file of that name; a file whose name begins with '@' is named as
// ./@NAME.
#ifndef MORVA_CONTROL_LIST_FILE_H_
#define MORVA_CONTROL_LIST_FILE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace morva {

// The longest list file read.
constexpr size_t kMostListBytes = 1024 * 1024;

// The paths of a list file's text.
std::vector<std::string> list_paths(const std::string& text);

// The paths that `arguments` name, each @LIST read. False when a list
// cannot be read, is longer than kMostListBytes or names no file, with
// the reason in `*error` ("list /x: No such file or directory").
bool send_paths(const std::vector<std::string>& arguments, std::vector<std::string>* paths,
                std::string* error);

}  // namespace morva

#endif  // MORVA_CONTROL_LIST_FILE_H_
