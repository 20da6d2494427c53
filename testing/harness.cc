/*
 * Gives the tests a scratch folder, small file helpers, the texts they expect and a Harness with
 * its line already open. The Harness constructor sets the parameter file path inside the scratch
 * folder but writes nothing there, so a test that needs the file has to write it. The file helpers
 * report a missing file through their return value, not by an exception.
 */
#include "testing/harness.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "transfer/protocol_table.h"

namespace morva {

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/morva-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable string, and the path is
  // stored only after that.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string expected_result_line(const std::string& name, int64_t count) {
  char number[32];
  // The count is padded on the left to seven places: 1234 becomes three spaces and the digits.
  // Longer numbers are not cut.
  snprintf(number, sizeof number, "%7lld", static_cast<long long>(count));
  return "0 " + name + " " + number + " -\r";
}

std::string expected_received(const std::string& data, const char* letter) {
  const bool batch = letter != nullptr &&
                     (letter[0] == 'Y' || letter[0] == 'G' || letter[0] == 'y' || letter[0] == 'g');
  std::string s = data;
  // 200 bytes get 56 fill bytes to reach 256; 0 or 128 bytes stay as they are. Without a letter
  // the data is padded, while Y and G in either case leave it at its exact length.
  if (!batch && s.size() % 128 != 0) s.append(128 - s.size() % 128, '\x1a');
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

int64_t size_of(const std::string& path) {
  struct stat st {};
  // The -1 tells a missing file from an empty one, which gives 0.
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::vector<std::string> record_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // A last line without a newline still counts, while a closing newline adds no empty line. A
    // carriage return stays in the line.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

std::vector<std::string> files_named(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Matches only at the start of the name. The results keep the directory's own order, which is
    // not sorted.
    if (name.rfind(prefix, 0) == 0) found.push_back(folder + "/" + name);
  }
  closedir(d);
  return found;
}

RunSettings harness_settings() {
  RunSettings settings;
  settings.screen.enabled = true;
  settings.screen.attribute = 31;
  settings.line.port_index = 0;
  settings.line.baud = 2400;
  settings.transfer.direction = Direction::kReceive;
  return settings;
}

Harness::Harness() {
  use_parameter_file(dir.file("param.txt"));
  // Both rings of the size the run's protocol takes, as the run opens them.
  const int ring_size = protocol_entry(settings.transfer.protocol).ring_size;
  line.com_open(0, kReceiveEightBits, kTransmitEightBits, rings.receive, ring_size, rings.transmit,
                ring_size);
}

void Harness::use_parameter_file(const std::string& path) {
  // The path is held in two places, which must agree, so change it through this method.
  params.parameter_file_name = path;
  settings.parameter_file = path;
}

void Harness::write_parameter_file(const std::string& text) {
  // Goes back to the scratch folder, even if the path was moved elsewhere before.
  use_parameter_file(dir.file("param.txt"));
  write_file(params.parameter_file_name, text);
}

}  // namespace morva
