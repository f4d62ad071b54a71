// Embedded-file lookups as the local-page service makes them: every request
// decodes its file afresh, so decoding time is what a page load pays.

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context/embedded_files.h"
#include "context/local_request.h"

namespace {

using mirelkin::context::embedded_file_table;
using mirelkin::context::EmbeddedFile;
using mirelkin::context::EmbeddedFileTable;

void get(benchmark::State& state, std::string_view key) {
  const auto table = embedded_file_table();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = table.asset_get(key);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["decoded_bytes"] = static_cast<double>(size);
}

void BM_AssetGetRail(benchmark::State& state) { get(state, "/rail.html"); }
void BM_AssetGetStartPage(benchmark::State& state) { get(state, "/index.html"); }
void BM_AssetGetIcon(benchmark::State& state) { get(state, "/mkn.png"); }

// A rail-sized page (4,455 bytes of markup, styles and script), stored with
// the build tool's settings, so the figure holds whatever the real page is.
std::string rail_sized_page() {
  const std::string part =
      "<!doctype html>\r\n<html lang=\"ms\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>Pautan "
      "Saya</title>\r\n"
      "<style>\r\n*{box-sizing:border-box}\r\nhtml,body{margin:0;height:100%;overflow:hidden;background:#"
      "1f2937;"
      "font:12px/1.2 system-ui,-apple-system,\"Segoe UI\",sans-serif;user-select:none}\r\n"
      "#rail{height:100%;display:flex;flex-direction:column;align-items:center;gap:10px;padding:12px 0;"
      "overflow-y:auto;scrollbar-width:none}\r\n#rail::-webkit-scrollbar{display:none}\r\n"
      ".rb{width:42px;height:42px;flex:0 0 auto;border-radius:12px;display:flex;align-items:center;"
      "justify-content:center;color:#fff;font:800 15px system-ui;border:0;padding:0;cursor:pointer;"
      "position:relative;transition:transform .12s}\r\n.rb:hover{transform:scale(1.06)}\r\n"
      ".rb:focus-visible{outline:2px solid #a78bfa;outline-offset:2px}\r\n"
      ".rb.on::before{content:\"\";position:absolute;left:-11px;top:8px;bottom:8px;width:4px;"
      "border-radius:0 4px 4px 0;background:#a78bfa}\r\n"
      ".rb .n{position:absolute;right:-5px;top:-5px;background:#ef4444;color:#fff;font:700 10px/16px "
      "system-ui;"
      "text-align:center;min-width:16px;border-radius:99px;padding:0 4px;display:none}\r\n.rb "
      ".n.v{display:block}\r\n"
      "</style>\r\n</head>\r\n<body>\r\n<div id=\"rail\"><button class=\"rb is on\" data-id=\"mirel\" "
      "title=\"Mirelkin\"><img src=\"mkn.png\" width=\"42\" height=\"42\" alt=\"\"><span "
      "class=\"n\"></span></button>"
      "<div class=\"sep\"></div><div id=\"links\" style=\"display:contents\"></div><button id=\"add\" "
      "class=\"rb add\" title=\"Tambah pautan (klik kanan: urus pautan)\">+</button></div>\r\n<script>\r\n"
      "(function(){var active='mirel';var badges={};function inv(c,a){try{return "
      "window.__bridge.invoke(c,a||{})}"
      "catch(e){}}function esc(v){return String(v).replace(/[&<>\"']/g,function(ch){return "
      "{'&':'&amp;','<':'&lt;',"
      "'>':'&gt;','\"':'&quot;',\"'\":'&#39;'}[ch]})}function "
      "paint(){document.querySelectorAll('.rb[data-id]')"
      ".forEach(function(b){var id=b.getAttribute('data-id');b.classList.toggle('on',id===active);"
      "var c=badges[id]||0;var n=b.querySelector('.n');if(n){n.textContent=c>99?'99+':String(c);"
      "n.classList.toggle('v',c>0)}})}\r\n";
  // After one copy of the page's text, varied rules that repeat nothing, so
  // the stored stream is no smaller than a real page's would be.
  std::string page = part;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; page.size() < 4455; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, ".k%d{margin:%upx %upx;color:#%06x;border-radius:%upx}\r\n", i,
                  next() % 97, next() % 89, next() & 0xffffff, next() % 31);
    page += line;
  }
  page.resize(4455);
  return page;
}

void BM_DecodeRailSizedPage(benchmark::State& state) {
  const std::string page = rail_sized_page();
  std::vector<std::uint8_t> stored(BrotliEncoderMaxCompressedSize(page.size()) + 16);
  std::size_t size = stored.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, page.size(),
                        reinterpret_cast<const std::uint8_t*>(page.data()), &size, stored.data());
  stored.resize(size);
  const EmbeddedFile files[] = {{"/rail.html", stored}};
  const EmbeddedFileTable table(files, {}, {});
  for (auto _ : state) {
    auto bytes = table.asset_get("/rail.html");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["decoded_bytes"] = static_cast<double>(page.size());
  state.counters["stored_bytes"] = static_cast<double>(stored.size());
}

void resolve(benchmark::State& state, std::string_view request) {
  const auto table = embedded_file_table();
  for (auto _ : state) {
    auto response = mirelkin::context::resolve_local_request(table, request);
    benchmark::DoNotOptimize(response);
  }
}

void BM_ResolveRailPage(benchmark::State& state) { resolve(state, "/rail.html"); }
void BM_ResolveRailWithoutExtension(benchmark::State& state) { resolve(state, "/rail"); }
void BM_ResolveIcon(benchmark::State& state) { resolve(state, "/mkn.png"); }
void BM_ResolveUnknownToStartPage(benchmark::State& state) { resolve(state, "/sub/%70age/?q=1#x"); }

BENCHMARK(BM_AssetGetRail);
BENCHMARK(BM_AssetGetStartPage);
BENCHMARK(BM_AssetGetIcon);
BENCHMARK(BM_DecodeRailSizedPage);
BENCHMARK(BM_ResolveRailPage);
BENCHMARK(BM_ResolveRailWithoutExtension);
BENCHMARK(BM_ResolveIcon);
BENCHMARK(BM_ResolveUnknownToStartPage);

}  // namespace

BENCHMARK_MAIN();
