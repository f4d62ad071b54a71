// Parsing speed of typical addresses, and URL Pattern matching of the
// site-address pattern. Prints URLs per second; asserts nothing.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/url/url.h"
#include "lib/url/url_pattern.h"

namespace {

const std::vector<std::string> k_http_addresses = {
    "https://mirelkin.test/app/inbox?tab=unread&page=2#message-1842",
    "https://www.example.com/",
    "http://example.org/search?q=url+parser&lang=en",
    "https://docs.example.net/guide/getting-started/install.html",
    "https://cdn.example.com/assets/v3/app.bundle.js?v=8f2c1a",
    "https://user:secret@intranet.example.test:8443/reports/2026/q4",
    "https://example.com/a/b/../c/./d?x=1",
    "https://192.168.1.20:8080/status",
    "https://shop.example.co.uk/products/12345?ref=home&utm_source=mail",
    "https://example.com/path%20with%20spaces/and%C3%BCmlaut",
};

const std::vector<std::string> k_other_addresses = {
    "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
    "mailto:someone@example.com?subject=Hello",
    "https://b\xC3\xBC\x63her.example/katalog",
    "https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
    "about:blank",
    "file:///home/user/Downloads/report.pdf",
};

void parse_all(benchmark::State& state, const std::vector<std::string>& inputs) {
  for (auto _ : state) {
    for (const auto& s : inputs) {
      auto url = mirelkin::url::parse(s);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["urls_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * inputs.size()), benchmark::Counter::kIsRate);
  // Seconds per URL, printed with an SI prefix ("700n" is 700 ns).
  state.counters["time_per_url"] =
      benchmark::Counter(static_cast<double>(state.iterations() * inputs.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseHttpAddresses(benchmark::State& state) { parse_all(state, k_http_addresses); }
void BM_ParseOtherAddresses(benchmark::State& state) { parse_all(state, k_other_addresses); }

void BM_ParseRelativeLinks(benchmark::State& state) {
  auto base = mirelkin::url::parse("https://mirelkin.test/app/folder/page.html?x=1");
  const std::vector<std::string> links = {"../other.html", "/root/path", "?only=query",
                                          "#frag",         "img/a.png",  "//cdn.example.com/lib.js"};
  for (auto _ : state) {
    for (const auto& s : links) {
      auto url = mirelkin::url::parse(s, &*base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.counters["urls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * links.size()), benchmark::Counter::kIsRate);
}

void BM_SitePatternTest(benchmark::State& state) {
  auto init = mirelkin::url::parse_constructor_string("https://mirelkin.test/*");
  init->search = "*";
  init->hash = "*";
  init->pathname = "*";
  auto pattern = mirelkin::url::UrlPattern::create(*init);
  auto url = mirelkin::url::parse(k_http_addresses[0]);
  for (auto _ : state) {
    bool matched = pattern->test(*url);
    benchmark::DoNotOptimize(matched);
  }
  state.counters["tests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PatternCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto pattern = mirelkin::url::UrlPattern::create("https://:sub.example.test/books/:id(\\d+)/*");
    benchmark::DoNotOptimize(pattern);
  }
}

BENCHMARK(BM_ParseHttpAddresses);
BENCHMARK(BM_ParseOtherAddresses);
BENCHMARK(BM_ParseRelativeLinks);
BENCHMARK(BM_SitePatternTest);
BENCHMARK(BM_PatternCompile);

}  // namespace

BENCHMARK_MAIN();
