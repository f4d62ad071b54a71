/*
 * Assembles the builder and a shared read-only context from the embedded file table, then runs the
 * built application's event loop.
 */
#include "src/entry.h"

#include <memory>

#include "context/app_context.h"
#include "context/context_thread.h"
#include "host/app.h"
#include "lib/process/fatal.h"
#include "src/startup.h"

namespace mirelkin::shell {

void program_entry(int argc, char** argv) {
  host::AppBuilder builder = make_app_builder();
  auto context = std::make_shared<const context::AppContext>(
      context::build_on_context_thread(context::embedded_file_table()));
  auto app = host::build_application(std::move(builder), std::move(context), argc, argv);
  // A failed build ends the process with the host's error text.
  if (!app) process::fail_process("Mirelkin failed to start: " + app.error());
  host::run_event_loop(std::move(*app));
}

}  // namespace mirelkin::shell
