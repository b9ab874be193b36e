// The `vboard` executable; the command itself is in the cli layer (cli/vboard_main.cpp), where it compiles with
// the layer's other sources.

#include "cli/vboard_main.hpp"

int main(int argc, char** argv) {
  return vboard::cli::vboard_main(argc, argv);
}
