/*
 * Hands the process arguments to program_main and returns its status.
 */
#include "control/program.h"

int main(int argc, char** argv) {
  return morva::program_main(argc, argv);
}
