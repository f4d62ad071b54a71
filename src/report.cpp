#include "src/report.h"

#include <cstdio>

namespace mirelkin::shell {

void write_failure(std::string_view operation, std::string_view error) {
  std::string line;
  line.reserve(operation.size() + error.size() + 3);
  line.append(operation).append(": ").append(error).append("\n");
  // One call, so that lines written from several threads never mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mirelkin::shell
