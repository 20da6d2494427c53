#include "transfer/zmodem_send_window.h"

namespace morva {

namespace {

// The window while the line is clean, the one after an error, and the
// ZACKs in a row without an error after which the wide one comes back (a
// quarter of the narrow window each: 384 KiB). The narrow window is as
// small as keeps a full-speed line busy while its ZACKs come back.
constexpr uint32_t kCleanWindow = 512 * 1024;
constexpr uint32_t kErrorWindow = 24 * 1024;
constexpr int kCleanAcks = 64;

bool takes_stream(const ZmodemReceiverInit& init) {
  return (init.flags & kCanFdx) != 0 && (init.flags & kCanOvio) != 0 && init.buffer_size == 0;
}

}  // namespace

uint32_t ZmodemSendWindow::size(const ZmodemReceiverInit& init) const {
  if (!takes_stream(init)) return init.buffer_size;
  return narrow_ ? kErrorWindow : kCleanWindow;
}

void ZmodemSendWindow::error() {
  narrow_ = true;
  clean_acks_ = 0;
}

void ZmodemSendWindow::acknowledged() {
  if (!narrow_ || ++clean_acks_ < kCleanAcks) return;
  narrow_ = false;
  clean_acks_ = 0;
}

}  // namespace morva
