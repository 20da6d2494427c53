// A simulated serial line on a virtual clock, for tests of the link and the
// transfer engine.
//
// The program's side is the ComServices interface. The far side is the
// test: it delivers bytes (now or at a time), reads what the program sent,
// drops the carrier, and may attach a peer that is called for every byte the
// program sends and on every tick of the clock. Time moves only when the
// program waits: com_idle() advances the virtual clock by the time asked
// (or up to the next scheduled event), so a 120-second timeout runs in
// microseconds of real time.
#ifndef MORVA_TESTING_SIM_LINE_H_
#define MORVA_TESTING_SIM_LINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/com_services.h"
#include "platform/keyboard.h"

namespace morva {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int64_t start_ms = 1000000) : now_us_(start_ms * 1000) {}
  int64_t now_ms() override { return now_us_ / 1000; }
  int64_t now_us() const { return now_us_; }
  void advance_us(int64_t us) { now_us_ += us; }
  void set_ms(int64_t ms) { now_us_ = ms * 1000; }
  bool stopping() override { return stopping_; }
  // From now on the run is being stopped, as after a stop signal.
  void set_stopping() { stopping_ = true; }

 private:
  int64_t now_us_;
  bool stopping_ = false;
};

class SimLine;

// The far side of a simulated line.
class SimPeer {
 public:
  virtual ~SimPeer() = default;
  // The program put `byte` on the line.
  virtual void on_byte(SimLine& line, uint8_t byte) = 0;
  // Called whenever the virtual clock moved.
  virtual void on_tick(SimLine& /*line*/) {}
};

struct SentByte {
  int64_t time_ms;
  uint8_t byte;
};

class SimLine : public ComServices {
 public:
  explicit SimLine(VirtualClock& clock) : clock_(clock) {}

  // --- the far side ---
  // Bytes that arrive `delay_ms` from now (in order after earlier ones).
  void deliver(const std::vector<uint8_t>& bytes, int64_t delay_ms = 0);
  void deliver(uint8_t byte, int64_t delay_ms = 0) {
    deliver(std::vector<uint8_t>{byte}, delay_ms);
  }
  // Runs `action` once the clock reaches now + delay_ms.
  void schedule(int64_t delay_ms, std::function<void(SimLine&)> action);
  void set_carrier(bool present) { carrier_ = present; }
  void attach(SimPeer* peer) { peer_ = peer; }
  // Everything the program sent, in order.
  const std::vector<SentByte>& sent() const { return sent_; }
  std::vector<uint8_t> sent_bytes() const;
  // Bytes the program sent since the last call.
  std::vector<uint8_t> take_sent();
  // Room in the transmit ring: the ring refuses bytes while it is 0. -1: no limit.
  void set_transmit_room(int room) { transmit_room_ = room; }
  // From now on the line takes nothing: the program's next `ring_room`
  // bytes wait in its transmit ring (neither sent nor idle), and the ring
  // refuses the rest. The bytes held are dropped by a flush of the
  // transmit side, and never sent.
  void stop_taking(int ring_room = 0) {
    taking_ = false;
    held_room_ = ring_room;
  }
  // Bytes held in the ring since stop_taking. A close while some are held
  // waits kCloseDrainMs for them, as a real line's close waits at most.
  size_t held() const { return held_; }
  // False once stop_taking was called.
  bool taking() const { return taking_; }
  static constexpr int64_t kCloseDrainMs = 5000;
  // While set, com_transmit_idle() is false.
  void set_transmit_busy(bool busy) { transmit_busy_ = busy; }
  // Bytes delivered but not yet taken by the program.
  size_t pending() const { return incoming_.size(); }
  bool is_open(int port) const { return open_[port & 1]; }
  VirtualClock& clock() { return clock_; }
  // Every com_ call, for tests of the set-up order.
  const std::vector<std::string>& calls() const { return calls_; }
  int64_t last_speed() const { return speed_; }
  int last_line_control() const { return line_control_; }
  // Makes com_open (or the step named) fail.
  void fail_open(bool fail) { fail_open_ = fail; }
  void fail_enable(bool fail) { fail_enable_ = fail; }
  void fail_flush(bool fail) { fail_flush_ = fail; }

  // --- the program's side ---
  int com_open(int port, int rx_mode, int tx_mode, uint8_t* rx_ring, int rx_size, uint8_t* tx_ring,
               int tx_size) override;
  int com_set_dtr(int port, int on) override;
  int com_set_rts(int port, int on) override;
  int com_set_line(int io_address, int64_t bits_per_second, int line_control) override;
  int com_enable(int port, int mode) override;
  int com_set_option(int port, int option, int value) override;
  int com_flush(int port, int which) override;
  int com_close(int port) override;
  bool com_receive_empty(int port) override;
  int com_get_byte(int port) override;
  int com_put_byte(int port, int byte) override;
  int com_status(int port) override;
  bool com_transmit_idle(int port) override;
  // Every byte the program sent (the line takes what the ring accepts).
  int64_t com_transmit_taken(int port) override;
  void com_idle(int port, int max_us) override;

 private:
  struct Arrival {
    int64_t time_us;
    uint8_t byte;
  };
  void run_due_events();
  int64_t next_event_us() const;

  VirtualClock& clock_;
  SimPeer* peer_ = nullptr;
  std::deque<Arrival> incoming_;
  std::multimap<int64_t, std::function<void(SimLine&)>> events_;
  std::vector<SentByte> sent_;
  size_t taken_ = 0;
  std::vector<std::string> calls_;
  bool open_[2] = {false, false};
  bool carrier_ = true;
  bool transmit_busy_ = false;
  int transmit_room_ = -1;
  bool taking_ = true;
  int held_room_ = 0;
  size_t held_ = 0;
  int64_t speed_ = 0;
  int line_control_ = 0;
  bool fail_open_ = false, fail_enable_ = false, fail_flush_ = false;
  bool in_event_ = false;
};

// Keys pressed at given times of a virtual clock.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(VirtualClock& clock) : clock_(clock) {}
  void press(int key, int64_t delay_ms = 0) { keys_.push_back({clock_.now_ms() + delay_ms, key}); }
  bool key_waiting() override { return !keys_.empty() && keys_.front().first <= clock_.now_ms(); }
  int read_key() override;

 private:
  VirtualClock& clock_;
  std::deque<std::pair<int64_t, int>> keys_;
};

}  // namespace morva

#endif  // MORVA_TESTING_SIM_LINE_H_
