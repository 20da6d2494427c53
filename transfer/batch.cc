#include "transfer/batch.h"

#include "platform/files.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"

namespace morva {

namespace {

// The size of the file at `path`, or -1 when it cannot be opened.
int64_t size_of(const std::string& path) {
  File file;
  if (!file.open_for_reading(path)) return -1;
  const int64_t end = file.seek_end();
  return end > 0 ? end : 0;
}

// One file after another while the session stands; the batch end after
// the last one when any file went.
int send_blocks_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  // What the header blocks tell of the rest of the batch: the files that
  // can be opened now and their bytes.
  std::vector<int64_t> sizes;
  sizes.reserve(files.size());
  for (const std::string& path : files) sizes.push_back(size_of(path));
  int completed = 0;
  bool session_open = false;
  for (size_t i = 0; i < files.size(); ++i) {
    BatchPlace place;
    place.first = !session_open;
    place.files_left = 0;
    place.bytes_left = 0;
    for (size_t j = i; j < sizes.size(); ++j) {
      if (sizes[j] < 0) continue;
      ++place.files_left;
      place.bytes_left += sizes[j];
    }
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

}  // namespace

int send_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  if (files.empty()) return 0;
  if (ctx.settings.protocol == Protocol::kZmodem) return zmodem_send_batch(ctx, files);
  if (!is_batch(ctx.settings.protocol)) {
    // Xmodem has no batch: the first file alone.
    ctx.report.send_opening(files.front());
    return send_file(ctx, files.front()) == 1 ? 1 : 0;
  }
  return send_blocks_batch(ctx, files);
}

int receive_batch(TransferContext& ctx, FilePlacer& placer) {
  if (ctx.settings.protocol == Protocol::kZmodem) return zmodem_receive_batch(ctx, placer);
  return receive_files(ctx, placer);
}

}  // namespace morva
