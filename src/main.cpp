#include "lib/process/fatal.h"
#include "src/entry.h"

int main(int argc, char** argv) {
  mirelkin::process::install_failure_handlers();
  mirelkin::shell::program_entry(argc, argv);
}
