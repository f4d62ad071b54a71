#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "lib/process/fatal.h"
#include "src/entry.h"

namespace {

// glibc gives each thread that allocates at once an arena of its own, up to
// eight for every core, and an arena rarely goes back to the system once it
// has held a page's worth: the engine's many threads of the main process
// would keep megabytes there that nothing uses any more. A few arenas are
// enough for a program that mostly waits. The user's own MALLOC_ARENA_MAX
// stays in force.
constexpr int k_malloc_arenas = 2;

void bound_malloc_arenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, k_malloc_arenas);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  mirelkin::process::install_failure_handlers();
  bound_malloc_arenas();
  mirelkin::shell::program_entry(argc, argv);
}
