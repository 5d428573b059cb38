// The entry of the Windows GUI-subsystem program (linked with -municode).
#include "run.h"

int wmain() {
  return velloom::program_entry();
}
