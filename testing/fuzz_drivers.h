// Drivers that turn arbitrary bytes into one run of a piece of the program
// and check what must hold after it, for the fuzz targets and for the
// regression tests that replay what the fuzzers found.
//
// The parameter-line driver feeds the bytes to parse_parameter_text and
// compares the outcome with the C library's own scan of the same format.
//
// The receive and send drivers read a few control bytes from the front of
// the input and take the rest as the far side's part of the line. That part
// is a list of records, each a control byte, a length byte and that many
// bytes (fewer at the end of the input). A record with bit 7 of its control
// byte set is held back until the program next puts something on the line
// (any byte for a receive, a whole frame, EOT or single byte for a send);
// the others follow the previous record. Bits 0 to 5 give the delay: tens
// of milliseconds, or whole seconds when bit 6 is set. The run goes on the
// virtual clock of a Harness and must end within a bound of virtual time
// after the last byte arrived; every file lives in `folder`, which the
// driver empties first.
//
// Each driver returns "" when everything held, else a description of the
// first thing that did not; `result`, when given, gets what the function
// under test returned (0 when it never returned).
#ifndef MORVA_TESTING_FUZZ_DRIVERS_H_
#define MORVA_TESTING_FUZZ_DRIVERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace morva {

// The receive driver's control bytes, in order.
//   0: bits 0-1 the protocol (0 Xmodem, 1 Ymodem, 2 Gmodem, 3 Xmodem),
//      bit 2 force_checksum, bit 3 screen on, bit 4 an older, longer file
//      is in the way, bit 5 share_open.
//   1: 0, or the second of the run at which the operator presses ESC.
//   2: 0, or the second at which the carrier drops.
constexpr size_t kReceiveControlBytes = 3;

// The send driver's control bytes, in order.
//   0: bits 0-1 the protocol as above, bit 2 the far side reads frames with
//      a CRC (else a checksum), bit 3 screen on.
//   1, 2: as for a receive.
//   3, 4: the size of the file to send, low byte first, modulo 5000.
constexpr size_t kSendControlBytes = 5;

// Longest a run may go on after the last byte of the far side arrived, and
// after its start, in virtual seconds.
constexpr int64_t kQuietBoundSeconds = 150;
constexpr int64_t kStartBoundSeconds = 200;

std::string run_parameter_input(const uint8_t* data, size_t size, int16_t* result = nullptr);
std::string run_receive_input(const uint8_t* data, size_t size, const std::string& folder,
                              int16_t* result = nullptr);
std::string run_send_input(const uint8_t* data, size_t size, const std::string& folder,
                           int16_t* result = nullptr);

// The Zmodem receive driver's control bytes, in order.
//   0: bit 3 screen on, bit 4 an older, longer file is in the way, bit 5
//      share_open.
//   1, 2: as for a receive.
// Besides what holds for every receive, all the program sent must decode
// as whole, good Zmodem frames or its cancel.
constexpr size_t kZmodemReceiveControlBytes = 3;
std::string run_zmodem_receive_input(const uint8_t* data, size_t size, const std::string& folder,
                                     int16_t* result = nullptr);

}  // namespace morva

#endif  // MORVA_TESTING_FUZZ_DRIVERS_H_
