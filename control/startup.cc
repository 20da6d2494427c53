#include "control/startup.h"

#include "control/parameter_file.h"
#include "display/progress_report.h"
#include "display/report_screen.h"
#include "display/screen_writer.h"
#include "link/line_clock.h"
#include "link/link.h"
#include "link/port_setup.h"
#include "transfer/context.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/transfer_state.h"

namespace morva {

const char kSevenBitRefusal[] = "Sorry, this protocol requires that you dial in using 8 data bits.";

void set_protocol_flags(TransferParameters& params, const char* letter) {
  params.force_checksum = 0;
  params.ymodem = 0;
  params.gmodem = 0;
  if (letter == nullptr) {
    params.force_checksum = 1;
    return;
  }
  switch (letter[0]) {
    case 'Y':
    case 'y':
      params.ymodem = 1;
      break;
    case 'G':
    case 'g':
      params.gmodem = 1;
      break;
    default:
      break;  // "C", any other letter, or an empty word: nothing forced
  }
}

namespace {

// One run's objects, built on the platform.
struct Run {
  Run(Platform& platform, TransferParameters& p)
      : params(p),
        clock(platform.clock, platform.com, p.port_index),
        screen(platform.video, params),
        report(screen),
        link(platform.com, platform.keyboard, clock, report, p.port_index),
        context{params, state, link, clock, screen},
        com(platform.com),
        video(platform.video) {}

  TransferParameters& params;
  TransferState state;
  LineClock clock;
  ScreenWriter screen;
  ProgressReport report;
  Link link;
  TransferContext context;
  LinkRings rings;
  ComServices& com;
  Video& video;
};

int16_t run_transfer(Run& run) {
  TransferParameters& p = run.params;
  if (p.direction == 'r') {
    show_receive_defaults(run.screen, p, p.file_name);
    receive_file(run.context, p.file_name);
    return 1;
  }
  if (p.direction == 's') {
    send_file(run.context, p.file_name);
    return 1;
  }
  return -1;
}

int shut_down(Run& run) {
  run.com.com_close(run.params.port_index);
  run.clock.delay_hundredths(10);
  run.video.set_cursor_shape(kCursorHidden, 6, 7);
  run.video.present();
  return 0;
}

}  // namespace

int run_program(int argc, const char* const* argv, Platform& platform, TransferParameters& params) {
  if (argc < 2) return 2;
  Run run(platform, params);
  const std::string first = argv[1];
  if (first.size() > kMaxFieldLength) return shut_down(run);
  params.parameter_file_name = first;
  if (read_parameter_file(params) == 0) return shut_down(run);
  if (open_port(run.com, params, run.rings) == -1) return shut_down(run);
  if (params.data_bits == 7) {
    const int port = params.port_index;
    run.screen.put_text(23, 0, kSevenBitRefusal);
    run.com.com_put_byte(port, 13);
    run.com.com_put_byte(port, 10);
    com_put_string(run.com, port, kSevenBitRefusal);
    run.com.com_put_byte(port, 13);
    run.com.com_put_byte(port, 10);
    run.clock.delay_hundredths(90);
    return shut_down(run);
  }
  set_protocol_flags(params, argc >= 3 ? argv[2] : nullptr);
  run_transfer(run);
  return shut_down(run);
}

}  // namespace morva
