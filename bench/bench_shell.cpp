// Figures for the shell's pure work: reading a full link list from the
// page, writing it for the rail, and reading badge counts from titles.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "host/invoke.h"
#include "src/link_views.h"
#include "src/links.h"

namespace {

nlohmann::json page_list(int n) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"id", 1000 + i},
                    {"name", "Pautan \"" + std::to_string(i) + "\" \xC3\xA9"},
                    {"url", "https://links.example/path/" + std::to_string(i) + "?q=1"},
                    {"color", "#3366cc"},
                    {"letter", "P"},
                    {"open_in", i % 3 ? "app" : "browser"},
                    {"shared", i % 2 == 0},
                    {"extra", {{"nested", {1, 2, 3}}}}});
  }
  return list;
}

void BM_ReadFilterWriteLinks(benchmark::State& state) {
  nlohmann::json list = page_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto links = mirelkin::shell::read_links(list);
    auto kept = mirelkin::shell::filter_links(std::move(*links));
    std::string text = mirelkin::shell::links_json(kept);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReadFilterWriteLinks)->Arg(0)->Arg(60)->Arg(200);

void BM_BadgeCount(benchmark::State& state) {
  const std::string titles[] = {"(12) Inbox - Mail", "\xC2\xA0\xE3\x80\x80( 99+ ) Chat", "Inbox",
                                "(4294967296)"};
  for (auto _ : state) {
    for (const std::string& t : titles) benchmark::DoNotOptimize(mirelkin::shell::badge_count_from_title(t));
  }
}
BENCHMARK(BM_BadgeCount);

void BM_ReadU32Argument(benchmark::State& state) {
  mirelkin::host::Invocation inv;
  inv.command = "set_unread";
  inv.arguments = {{"n", 2.5}};
  for (auto _ : state) benchmark::DoNotOptimize(mirelkin::host::read_u32_arg(inv, "n"));
}
BENCHMARK(BM_ReadU32Argument);

}  // namespace

BENCHMARK_MAIN();
