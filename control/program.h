// The program on the real platform: the serial ports of the environment, the
// monotonic clock, the operator's terminal for keyboard and screen.
#ifndef MORVA_CONTROL_PROGRAM_H_
#define MORVA_CONTROL_PROGRAM_H_

namespace morva {

// The whole program; returns the exit status.
int program_main(int argc, char** argv);

}  // namespace morva

#endif  // MORVA_CONTROL_PROGRAM_H_
