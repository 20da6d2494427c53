/*
 * Latches the first reason to stop a run, a signal or a passed moment, and wires a platform whose
 * keyboard, stop notice and watcher share that latch.
 */
#include "control/deadline_stops.h"

namespace morva {

const char kTimeLimitName[] = "the time limit";
const char kAnswerWaitName[] = "no answer within 60 s";

bool DeadlineStops::requested() {
  // Once set, the reason stays: a later answered() cannot undo the stop.
  if (first_ != nullptr) return true;
  if (signals_.requested()) {
    first_ = signals_.signal_name();
    return true;
  }
  const int64_t now = clock_.now_ms();
  // When both moments have passed, the time limit is named.
  if (limit_ms_ >= 0 && now >= limit_ms_) {
    first_ = kTimeLimitName;
  } else if (answer_ms_ >= 0 && now >= answer_ms_) {
    first_ = kAnswerWaitName;
  }
  return first_ != nullptr;
}

const char* DeadlineStops::signal_name() {
  return requested() ? first_ : nullptr;
}

DeadlinePlatform::DeadlinePlatform(Platform& base)
    : stops(base.stops, base.clock),
      keyboard_(base.keyboard, stops),
      watch_(stops),
      platform_{base.com, keyboard_, base.clock, base.video, stops, &watchers_} {
  watchers_.add(watch_);
  if (base.watcher != nullptr) watchers_.add(*base.watcher);
}

}  // namespace morva
