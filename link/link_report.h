// What the link tells the layer above it while it works. The link itself
// shows nothing: its events, a wait for a byte that ran out of time and a
// wait about to begin, go to whoever implements this interface (the progress display
// in the program, a recording double in the tests).
#ifndef MORVA_LINK_LINK_REPORT_H_
#define MORVA_LINK_LINK_REPORT_H_

namespace morva {

class LinkReport {
 public:
  virtual ~LinkReport() = default;

  // receive_byte waited its whole time and no byte came; it is about to
  // return kNoByte. Not called on carrier loss or ESC.
  virtual void wait_timed_out() = 0;

  // The link has nothing to do and is about to wait for the line: a time
  // to show what has been held back. Called often; does nothing unless
  // overridden.
  virtual void line_idle() {}

  // The line's input never ran dry while the link dropped it (a purge):
  // the link treats the line as lost from now on. Does nothing unless
  // overridden.
  virtual void line_flooded() {}

  // The line took nothing for ten seconds while a byte waited for room: the
  // link treats it as lost from now on. Does nothing unless overridden.
  virtual void line_stalled() {}
};

}  // namespace morva

#endif  // MORVA_LINK_LINK_REPORT_H_
