// The executable's resources, read back from this test program, which
// carries the same resources as the program.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads this program's version resource. Gives an empty vector when there is none or it cannot be
// read, and callers test for that.
std::vector<BYTE> version_info() {
  wchar_t path[MAX_PATH];
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
  std::vector<BYTE> data(size);
  if (size == 0 || !::GetFileVersionInfoW(path, 0, size, data.data())) data.clear();
  return data;
}

TEST(VersionRecord, FixedPart) {
  auto data = version_info();
  ASSERT_FALSE(data.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" gives the fixed part of the record.
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  // No flag is set, so the file is not marked as debug, prerelease or patched.
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionRecord, StringTableAndTranslation) {
  auto data = version_info();
  ASSERT_FALSE(data.empty());
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // 4 bytes hold one pair of WORDs: language 0 and code page 1200.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0);
  EXPECT_EQ(translation[1], 1200);

  struct Row {
    const wchar_t* key;
    const wchar_t* value;
  };
  const Row rows[] = {
      {L"CompanyName", L"Pellucant Sdn Bhd"}, {L"FileDescription", L"Mirelkin"}, {L"FileVersion", L"1.0.1"},
      {L"ProductName", L"Mirelkin"},          {L"ProductVersion", L"1.0.1"},
  };
  for (const auto& row : rows) {
    // The row index comes from pointer difference within the array.
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    // 000004b0 is language 0 and code page 1200 (0x04B0) in hex, so the string block must match
    // the translation above.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + row.key;
    wchar_t* value = nullptr;
    UINT chars = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars));
    EXPECT_EQ(std::wstring(value), row.value);
  }
}

// The fields sit at the offsets of a 14-byte group-icon directory entry: id is at offset 12 with
// no padding before it. sizeof is larger because of tail padding, so the code copies exactly 14
// bytes.
struct IconDirEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};

TEST(IconGroup, SevenSquare32BitPngImages) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, found)));
  ASSERT_NE(group, nullptr);
  WORD count = 0;
  // The count follows two WORDs, so it is at offset 4; entries start at offset 6, each 14 bytes
  // long.
  std::memcpy(&count, group + 4, 2);
  ASSERT_EQ(count, 7);
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    IconDirEntry entry{};
    std::memcpy(&entry, group + 6 + i * 14, 14);
    SCOPED_TRACE(i);
    // A width byte of 0 stands for 256.
    const int size = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32);
    sizes.push_back(size);

    HRSRC image_found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image_found, nullptr);
    const auto* image = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, image_found)));
    // 33 bytes cover the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data).
    ASSERT_GE(::SizeofResource(nullptr, image_found), 33u);
    ASSERT_EQ(std::memcmp(image, "\x89PNG\r\n\x1a\n", 8), 0) << "stored as PNG";
    // PNG stores integers big-endian. Width and height are at offsets 16 and 20, after the
    // signature, the chunk length and the type.
    auto be32 = [&](int at) {
      return static_cast<int>(image[at]) << 24 | image[at + 1] << 16 | image[at + 2] << 8 | image[at + 3];
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
    EXPECT_EQ(image[24], 8);  // 8 bits per channel
    EXPECT_EQ(image[25], 6);  // RGBA
  }
  // The images must appear in this order, smallest first.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

// The enumeration callback collects integer resource names into the vector passed through `count`,
// skips string names, and returns TRUE so the enumeration goes on.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR count) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<int>*>(count)->push_back(
        static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

TEST(Manifest, OnlyTheCommonControlsDependency) {
  std::vector<int> names;
  ::EnumResourceNamesW(nullptr, MAKEINTRESOURCEW(24), count_name, reinterpret_cast<LONG_PTR>(&names));
  // Exactly one manifest, with the name 1.
  ASSERT_EQ(names, std::vector<int>{1});
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const std::string text(static_cast<const char*>(::LockResource(::LoadResource(nullptr, found))),
                         ::SizeofResource(nullptr, found));
  const char* wanted[] = {"type=\"win32\"",
                          "name=\"Microsoft.Windows.Common-Controls\"",
                          "version=\"6.0.0.0\"",
                          "processorArchitecture=\"*\"",
                          "publicKeyToken=\"6595b64144ccf1df\"",
                          "language=\"*\""};
  for (const char* attribute : wanted) EXPECT_NE(text.find(attribute), std::string::npos) << attribute;
  auto count = [&](const char* what) {
    std::size_t n = 0;
    // Each search restarts one character past the last match, so every occurrence is counted.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
  // None of these manifest sections may be present; the manifest holds only the one dependency.
  for (const char* absent :
       {"trustInfo", "requestedExecutionLevel", "dpiAware", "compatibility", "windowsSettings"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
