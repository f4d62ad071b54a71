#pragma once

// Results the shell goes on without: a failed host operation that the shell
// cannot do anything about still leaves one line on the error stream.

#include <string>
#include <string_view>

#include "host/app.h"

namespace mirelkin::shell {

// Writes "<operation>: <error>" and a line break to the error stream, in one
// write. Any thread.
void write_failure(std::string_view operation, std::string_view error);

// Takes the result of host operation `operation` (as "autostart_enable");
// when it failed, writes its error once through write_failure. Changes
// nothing else: the caller goes on as it would have. Any thread.
template <class T>
void report_failure(std::string_view operation, const host::Result<T>& result) {
  if (!result) write_failure(operation, result.error());
}

}  // namespace mirelkin::shell
