#include "transfer/batch.h"

#include <algorithm>
#include <cstdint>

#include "platform/files.h"
#include "transfer/protocol_table.h"
#include "transfer/sender.h"

namespace morva {

std::vector<int64_t> batch_file_sizes(const std::vector<std::string>& files) {
  std::vector<int64_t> sizes;
  sizes.reserve(files.size());
  for (const std::string& path : files) {
    File file;
    int64_t size = -1;
    if (file.open_for_reading(path)) size = std::max<int64_t>(file.seek_end(), 0);
    sizes.push_back(size);
  }
  return sizes;
}

BatchRest batch_rest(const std::vector<int64_t>& sizes, size_t from, int64_t largest) {
  BatchRest rest;
  for (size_t i = from; i < sizes.size(); ++i) {
    if (sizes[i] < 0 || sizes[i] > largest) continue;
    ++rest.files;
    rest.bytes += sizes[i];
  }
  return rest;
}

int send_first_file(TransferContext& ctx, const std::vector<std::string>& files) {
  ctx.report.send_opening(files.front());
  return send_file(ctx, files.front()) == 1 ? 1 : 0;
}

int send_blocks_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  // What the header blocks tell of the rest of the batch: the files that
  // can be opened now and their bytes.
  const std::vector<int64_t> sizes = batch_file_sizes(files);
  int completed = 0;
  bool session_open = false;
  for (size_t i = 0; i < files.size(); ++i) {
    BatchPlace place;
    place.first = !session_open;
    const BatchRest rest = batch_rest(sizes, i, INT64_MAX);
    place.files_left = rest.files;
    place.bytes_left = rest.bytes;
    ctx.report.send_opening(files[i]);
    bool opened = false;
    const int16_t result = send_batch_file(ctx, files[i], place, &opened);
    if (result == 1) {
      ++completed;
      session_open = true;
      continue;
    }
    // A file that could not be opened sent nothing; any other ending has
    // ended the session (a cancel, a lost carrier, ESC, too many errors),
    // and the files not tried hear nothing.
    if (opened) return completed;
  }
  if (session_open) send_batch_end(ctx);
  return completed;
}

int send_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  if (files.empty()) return 0;
  return protocol_entry(ctx.settings.protocol).send(ctx, files);
}

int receive_batch(TransferContext& ctx, FilePlacer& placer) {
  return protocol_entry(ctx.settings.protocol).receive(ctx, placer);
}

}  // namespace morva
