#include "transfer/zmodem_sender.h"

#include <vector>

#include "transfer/batch.h"
#include "transfer/zmodem_file_info.h"
#include "transfer/zmodem_send_file.h"
#include "transfer/zmodem_send_offer.h"
#include "transfer/zmodem_send_session.h"
#include "transfer/zmodem_send_session_ends.h"
#include "transfer/zmodem_send_stream.h"

namespace morva {

namespace {

// Bytes of the file read at once.
constexpr size_t kChunk = 64 * 1024;
// Why a file the receiver skipped was not sent.
constexpr char kReceiverSkipped[] = "the receiver skipped it";

// How the send of one file ended.
enum class FileEnd { kCompleted, kSkipped, kEnded };

// Sends `file` in the session (started once it is not yet): the offer,
// then the data. A skipped file is closed and reported; the session goes
// on.
FileEnd send_one(ZmodemSendSession& session, ZmodemSendFile& file, bool* started) {
  TransferContext& ctx = session.ctx();
  session.set_file(&file);
  FileEnd end = FileEnd::kEnded;
  if (!*started) {
    ctx.report.block_size_chosen(static_cast<int>(session.sizes().size()));
    *started = zmodem_send_start(session);
  }
  uint32_t from = 0;
  if (*started && zmodem_send_offer(session, &from) && zmodem_send_stream(session, from)) {
    end = FileEnd::kCompleted;
  } else if (file.skipped && !session.ended()) {
    file.file.close();
    ctx.report.clear_message();
    ctx.report.file_skipped(file.name, kReceiverSkipped);
    end = FileEnd::kSkipped;
  }
  session.set_file(nullptr);
  return end;
}

// The send of `file`, open and `size` bytes long, begins: the transfer
// state starts afresh and the start is reported. False for a file of 4 GiB
// or more, refused before its ZFILE (closed, reported as cancelled): no
// receiver ever hears of it.
bool begin_send_of(TransferContext& ctx, const std::string& file_name, File& file, int64_t size) {
  ctx.state.file_size = size;
  ctx.state.bytes_transferred = 0;
  ctx.state.small_block_fallback = 0;
  ctx.report.send_started(file_name, size, file);
  if (static_cast<uint64_t>(size) <= kZmodemMaxFileSize) return true;
  file.close();
  ctx.report.clear_message();
  ctx.report.cancelled(kFileTooLarge);
  return false;
}

}  // namespace

int16_t zmodem_send_open_file(TransferContext& ctx, const std::string& file_name, File& file,
                              int64_t size) {
  if (size < 0) size = 0;
  if (!begin_send_of(ctx, file_name, file, size)) return -1;
  ZmodemSendSession session(ctx);
  std::vector<uint8_t> chunk(kChunk);
  const auto length = static_cast<uint32_t>(size);
  ZmodemSendFile one(file_name, file, length, 1, length, chunk);
  bool started = false;
  const FileEnd end = send_one(session, one, &started);
  if (end == FileEnd::kEnded) return session.result();
  zmodem_send_finish(session);
  return end == FileEnd::kCompleted ? 1 : 0;
}

int16_t zmodem_send_file(TransferContext& ctx, const std::string& file_name) {
  File file;
  if (!file.open_for_reading(file_name)) {
    ctx.report.file_open_failed(file.open_error());
    ctx.report.stopped(StopCause::kFileNotOpened);
    return 0;
  }
  const int64_t end = file.seek_end();
  file.seek_start();
  return zmodem_send_open_file(ctx, file_name, file, end);
}

int zmodem_send_batch(TransferContext& ctx, const std::vector<std::string>& files) {
  // For each ZFILE's "files left" and "bytes left".
  const std::vector<int64_t> sizes = batch_file_sizes(files);
  ZmodemSendSession session(ctx);
  std::vector<uint8_t> chunk(kChunk);
  bool started = false;
  int completed = 0;
  for (size_t i = 0; i < files.size() && !session.ended(); ++i) {
    const std::string& name = files[i];
    ctx.report.send_opening(name);
    File file;
    if (!file.open_for_reading(name)) {
      ctx.report.file_open_failed(file.open_error());
      ctx.report.stopped(StopCause::kFileNotOpened);
      continue;
    }
    int64_t size = file.seek_end();
    file.seek_start();
    if (size < 0) size = 0;
    if (!begin_send_of(ctx, name, file, size)) continue;  // passed over
    // This file as it measures now, and the later ones a ZFILE can describe.
    const BatchRest later = batch_rest(sizes, i + 1, static_cast<int64_t>(kZmodemMaxFileSize));
    const auto files_left = static_cast<uint32_t>(1 + later.files);
    const auto bytes_left = static_cast<uint64_t>(size + later.bytes);
    ZmodemSendFile one(name, file, static_cast<uint32_t>(size), files_left, bytes_left, chunk);
    if (send_one(session, one, &started) == FileEnd::kCompleted) ++completed;
    if (!started) break;
  }
  if (started && !session.ended()) zmodem_send_finish(session);
  return completed;
}

}  // namespace morva
