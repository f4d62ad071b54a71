// Build-time embedding tool. Writes a C++ source file that holds files as
// constant byte arrays.
//
//   mirelkin_embed table --root DIR --out FILE.cpp FILE...
//     Every FILE (below DIR) becomes one entry of the embedded-file table,
//     keyed by "/" + its path below DIR with "/" between folders, stored as
//     one Brotli stream (quality 11, 22-bit window). A file that does not
//     come out smaller is stored as an uncompressed meta-block, so that its
//     bytes stand unchanged inside the stream. The program's three frontend
//     files come first in a fixed order, any others after them by key.
//
//   mirelkin_embed bytes --symbol NAME --out FILE.cpp --header FILE.h --include NAME.h FILE
//   mirelkin_embed text --symbol NAME --out FILE.cpp --header FILE.h --include NAME.h FILE
//     FILE's bytes, unchanged, defined in FILE.cpp and declared in FILE.h as
//       namespace mirelkin::embedded {
//       extern const unsigned char NAME[];     // the bytes (text: then a 0)
//       extern const std::size_t NAME_size;    // the byte count, without that 0
//       }
//     A text thus also reads as a C string. FILE.cpp includes the header by
//     the name given with --include, as its users do. cmake/EmbedText.cmake
//     runs these two modes (mirelkin_embed_file).

#include <brotli/encode.h>

#include "tools/embed/stream_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int k_quality = 11;
constexpr int k_window_bits = 22;

// Keys that keep this place at the head of the table.
constexpr std::string_view k_leading_keys[] = {"/mkn.png", "/rail.html", "/index.html"};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "mirelkin_embed: " << message << "\n";
  std::exit(1);
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BrotliEncoderMode mode_for(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view t : {".html", ".htm", ".css", ".js", ".mjs", ".json", ".svg", ".txt", ".xml"}) {
    if (ext == t) return BROTLI_MODE_TEXT;
  }
  for (std::string_view f : {".woff", ".woff2", ".ttf", ".otf"}) {
    if (ext == f) return BROTLI_MODE_FONT;
  }
  return BROTLI_MODE_GENERIC;
}

Bytes compressed_stream(const Bytes& data, BrotliEncoderMode mode) {
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(k_quality, k_window_bits, mode, data.size(), data.data(), &size, out.data())) {
    die("compression failed");
  }
  out.resize(size);
  return out;
}

Bytes stored_stream(const fs::path& path, const Bytes& data) {
  Bytes packed = compressed_stream(data, mode_for(path));
  if (packed.size() < data.size()) return packed;
  return mirelkin::embed::uncompressed_stream(data, k_window_bits);
}

// The initialiser of a byte array: 16 bytes a line, "0" when there are none
// (a zero-sized array is not allowed; the size written beside it says 0).
void write_bytes(std::ostream& out, const Bytes& bytes) {
  out << "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    out << buf;
  }
  if (bytes.empty()) out << "0";
  out << "\n}";
}

void write_array(std::ostream& out, std::string_view name, const Bytes& bytes) {
  out << "alignas(16) constexpr std::uint8_t " << name << "[] = ";
  write_bytes(out, bytes);
  out << ";\n";
}

void write_output(const fs::path& out_path, const std::string& text) {
  fs::create_directories(out_path.parent_path());
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + out_path.string());
}

// The key as the body of a C++ string literal.
std::string literal(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string key_for(const fs::path& root, const fs::path& file) {
  fs::path rel = fs::relative(fs::absolute(file), fs::absolute(root));
  if (rel.empty() || *rel.begin() == "..") die(file.string() + " is not below " + root.string());
  std::string key;
  for (const auto& part : rel) {
    key += '/';
    key += part.string();
  }
  return key;
}

int table_mode(const fs::path& root, const fs::path& out_path, const std::vector<fs::path>& files) {
  struct Entry {
    std::string key;
    fs::path path;
  };
  std::vector<Entry> entries;
  for (const auto& f : files) entries.push_back({key_for(root, f), f});
  auto rank = [](const std::string& key) {
    auto it = std::find(std::begin(k_leading_keys), std::end(k_leading_keys), key);
    return static_cast<std::size_t>(it - std::begin(k_leading_keys));
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    auto ra = rank(a.key), rb = rank(b.key);
    return ra != rb ? ra < rb : a.key < b.key;
  });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].key == entries[i - 1].key) die("duplicate key " + entries[i].key);
  }

  std::ostringstream out;
  out << "// Generated by mirelkin_embed from the frontend folder. Do not edit.\n"
         "#include \"context/embedded_files.h\"\n\n"
         "#include <cstdint>\n\n"
         "namespace mirelkin::context {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Bytes data = read_file(entries[i].path);
    Bytes stored = stored_stream(entries[i].path, data);
    out << "// " << literal(entries[i].key) << ": " << data.size() << " bytes, stored in " << stored.size()
        << "\n";
    write_array(out, "k_stored_" + std::to_string(i), stored);
    out << "constexpr std::size_t k_stored_" << i << "_size = " << stored.size() << ";\n\n";
  }
  if (!entries.empty()) {
    out << "constexpr EmbeddedFile k_files[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "    {\"" << literal(entries[i].key) << "\", {k_stored_" << i << ", k_stored_" << i
          << "_size}},\n";
    }
    out << "};\n\n";
  }
  out << "}  // namespace\n\n"
         "EmbeddedFileTable embedded_file_table() noexcept {\n"
      << (entries.empty() ? "  return EmbeddedFileTable({}, {}, {});\n"
                          : "  return EmbeddedFileTable(k_files, {}, {});\n")
      << "}\n\n}  // namespace mirelkin::context\n";
  write_output(out_path, out.str());
  return 0;
}

bool is_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

struct FileOutputs {
  fs::path source;         // FILE.cpp
  fs::path header;         // FILE.h
  std::string include_as;  // the header's name in an #include
};

int file_mode(bool text, const std::string& symbol, const FileOutputs& outputs, const fs::path& file) {
  if (!is_identifier(symbol)) die("--symbol " + symbol + " is not a C++ name");
  const Bytes data = read_file(file);
  Bytes stored = data;
  if (text) stored.push_back(0);
  const std::string from = file.filename().string();
  std::ostringstream header;
  header << "// Generated by mirelkin_embed from " << from << ". Do not edit.\n"
         << "#pragma once\n\n"
         << "#include <cstddef>\n\n"
         << "namespace mirelkin::embedded {\n\n"
         << "// " << from << ", unchanged" << (text ? " (a 0 follows, not counted)" : "") << ".\n"
         << "extern const unsigned char " << symbol << "[];\n"
         << "extern const std::size_t " << symbol << "_size;\n\n"
         << "}  // namespace mirelkin::embedded\n";
  write_output(outputs.header, header.str());
  std::ostringstream out;
  out << "// Generated by mirelkin_embed from " << from << ". Do not edit.\n"
      << "#include \"" << literal(outputs.include_as) << "\"\n\n"
      << "namespace mirelkin::embedded {\n\n"
      << "alignas(16) const unsigned char " << symbol << "[] = ";
  write_bytes(out, stored);
  out << ";\n"
      << "const std::size_t " << symbol << "_size = " << data.size() << ";\n\n"
      << "}  // namespace mirelkin::embedded\n";
  write_output(outputs.source, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) die("usage: mirelkin_embed table|bytes|text ...");
  std::string mode = args[0];
  std::map<std::string, std::string> opts;
  std::vector<fs::path> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("--")) {
      if (i + 1 >= args.size()) die("missing value for " + args[i]);
      opts[args[i]] = args[i + 1];
      ++i;
    } else {
      files.emplace_back(args[i]);
    }
  }
  auto need = [&](const std::string& name) {
    auto it = opts.find(name);
    if (it == opts.end()) die("missing " + name);
    return it->second;
  };
  if (mode == "table") return table_mode(need("--root"), need("--out"), files);
  if (mode == "bytes" || mode == "text") {
    if (files.size() != 1) die(mode + " takes exactly one file");
    return file_mode(mode == "text", need("--symbol"), {need("--out"), need("--header"), need("--include")},
                     files[0]);
  }
  die("unknown mode " + mode);
}
