#include "context/context_thread.h"

#include <memory>
#include <optional>
#include <utility>

#include "lib/process/fatal.h"

namespace mirelkin::context {

AppContext build_on_context_thread(EmbeddedFileTable embedded_files) {
  // Shared with the thread and written once by it.
  auto slot = std::make_shared<std::optional<AppContext>>();
  run_on_context_thread([slot, embedded_files] { slot->emplace(build_app_context(embedded_files)); });
  if (!slot->has_value()) process::fail_process("the application context thread ended without a context");
  return std::move(**slot);
}

}  // namespace mirelkin::context
