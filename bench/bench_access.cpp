// The invocation check and the building of the access-control record.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string_view>

#include "context/access/access_authority.h"

namespace {

using namespace mirelkin::context::access;

// The program's local origin, where the rail page is served.
constexpr std::array<std::string_view, 1> k_local_origins = {"mirelkin://app.localhost"};

const AccessAuthority& authority() {
  static const std::shared_ptr<const AccessAuthority> built = build_access_authority("mirelkin.test");
  return *built;
}

// A site page invoking one of its commands: lookup, origin match, label match.
void BM_CheckAllowed(benchmark::State& state) {
  const Caller caller = classify_caller("https://mirelkin.test/app?app=windows&appv=1.0.1", k_local_origins);
  for (auto _ : state) {
    auto result = authority().check("plugin:notification|notify", caller, "mirel", "main");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CheckAllowed);

// The rail page invoking a site command: found, origin does not match, refused with its text.
void BM_CheckRefused(benchmark::State& state) {
  const Caller caller = classify_caller("mirelkin://app.localhost/rail.html", k_local_origins);
  for (auto _ : state) {
    auto result = authority().check("notify", caller, "rail", "main");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CheckRefused);

// A command in no table (an opener command from the site view).
void BM_CheckRefusedUnknown(benchmark::State& state) {
  const Caller caller = classify_caller("https://mirelkin.test/app", k_local_origins);
  for (auto _ : state) {
    auto result = authority().check("plugin:opener|open_url", caller, "mirel", "main");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CheckRefusedUnknown);

// Classifying the caller from its address, then the check: what one invocation costs the host.
void BM_ClassifyAndCheckAllowed(benchmark::State& state) {
  const LocalOrigins local_origins(k_local_origins);
  for (auto _ : state) {
    const Caller caller =
        classify_caller("https://mirelkin.test/app?app=windows&appv=1.0.1", k_local_origins);
    auto result = authority().check("notify", caller, "mirel", "main");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ClassifyAndCheckAllowed);

void BM_BuildAuthority(benchmark::State& state) {
  for (auto _ : state) {
    auto built = build_access_authority("mirelkin.test");
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildAuthority)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
