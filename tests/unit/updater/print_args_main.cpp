// Writes the arguments that the updater's reader sees, one a line, into the
// file named by the first argument.
#include <fstream>

#include "fw/updater/installer.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  for (const auto& a : fw::updater::current_process_args()) out << a << "\n";
  return out ? 0 : 1;
}
