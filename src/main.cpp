/*
 * Hands control to program_entry and returns its exit code.
 */
#include "run.h"

int main() {
  return velloom::program_entry();
}
