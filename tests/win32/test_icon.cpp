// The default window icon loader against icons made in memory and against
// the program's own icon group.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "context/default_window_icon.h"

namespace mirelkin::context {
namespace {

// What the injected system answers.
struct FakeSystem {
  // Answers SM_CXICON with the first entry and every other index with the second.
  std::array<int, 2> metrics{32, 32};
  // Blue-green-red-alpha of every colour pixel, by index, and whether the
  // mask is white (transparent) there.
  std::uint32_t (*colour)(int x, int y) = nullptr;
  bool (*mask_white)(int x, int y) = nullptr;
  bool monochrome = false;
  bool fail_load = false;
  // Set by fake_load_icon to the sizes the loader asked for, so the tests can check how the size
  // was chosen.
  int asked_width = 0, asked_height = 0;
  // The last icon handed out, kept so a test can check that the loader destroyed it.
  HICON made = nullptr;
};
// IconSystem takes plain function pointers with no captures, so the fakes reach their settings
// through this global; SetUp and the row loops reset it.
FakeSystem g_fake;

int fake_metric(int index) { return index == SM_CXICON ? g_fake.metrics[0] : g_fake.metrics[1]; }
void* fake_module() { return ::GetModuleHandleW(nullptr); }

// A 1-bit mask of `rows` rows in which a set bit is white. A monochrome icon passes rows = 2 ×
// height, with the AND half above the XOR half, and y % height repeats the pattern in both halves.
HBITMAP make_mask(int width, int height, int rows) {
  // Monochrome rows are padded to 16 bits.
  const int stride = ((width + 15) / 16) * 2;
  std::vector<BYTE> bits(static_cast<std::size_t>(stride) * rows, 0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the high bit, so x = 9 sets 0x40 in byte 1 of the row.
      if (g_fake.mask_white && g_fake.mask_white(x, y % height)) bits[y * stride + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return ::CreateBitmap(width, rows, 1, 1, bits.data());
}

void* fake_load_icon(void*, int width, int height) {
  g_fake.asked_width = width;
  g_fake.asked_height = height;
  // The error is set before returning null, so the loader can report it; the test with fail_load
  // expects this code.
  if (g_fake.fail_load) {
    ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  HBITMAP colour = nullptr;
  if (g_fake.monochrome) {
    // With no colour bitmap, the double-height mask alone makes the icon monochrome.
    info.hbmMask = make_mask(width, height, height * 2);
  } else {
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so pixels[y * width + x] is row y counted from the
    // top, as colour(x, y) expects.
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    colour = ::CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < height; ++y) {
      // colour must be set whenever the icon is not monochrome.
      for (int x = 0; x < width; ++x) pixels[y * width + x] = g_fake.colour(x, y);
    }
    info.hbmColor = colour;
    info.hbmMask = make_mask(width, height, height);
  }
  // CreateIconIndirect copies the bitmaps, so both are deleted right away; only the icon is left,
  // for the loader to destroy. This keeps the fake from leaving GDI objects that the leak test
  // would count.
  g_fake.made = ::CreateIconIndirect(&info);
  if (colour) ::DeleteObject(colour);
  ::DeleteObject(info.hbmMask);
  return g_fake.made;
}

class DefaultWindowIconTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = FakeSystem{}; }
  IconSystem fake() const { return IconSystem{fake_metric, fake_module, fake_load_icon}; }
  // The icon handed out was destroyed by the loader.
  void expect_icon_released() {
    ASSERT_NE(g_fake.made, nullptr);
    ICONINFO info{};
    // GetIconInfo fails on a handle that DestroyIcon has already freed.
    EXPECT_FALSE(::GetIconInfo(g_fake.made, &info)) << "the loaded icon was not destroyed";
  }
};

// How many more GDI objects this process may make: bitmaps are made until
// the system refuses one, and deleted again. Objects left behind take their
// share of that room. (GetGuiResources(GR_GDIOBJECTS) would count them
// directly, but Wine answers it with 0.)
std::size_t gdi_room() {
  std::vector<HBITMAP> made;
  // The cap ends the loop if the system never refuses a bitmap.
  while (made.size() < 1'000'000) {
    HBITMAP bitmap = ::CreateBitmap(1, 1, 1, 1, nullptr);
    if (!bitmap) break;
    made.push_back(bitmap);
  }
  for (HBITMAP bitmap : made) ::DeleteObject(bitmap);
  return made.size();
}

// B, G, R, A packed as they lie in memory.
constexpr std::uint32_t bgra(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  // bgra(1, 2, 3, 4) is 0x04030201, which lies in little-endian memory as the bytes 1, 2, 3, 4.
  return static_cast<std::uint32_t>(b) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(a) << 24;
}

TEST_F(DefaultWindowIconTest, AlphaKeptAsItIsAndMaskNotRead) {
  g_fake.colour = [](int x, int y) {
    // Alpha x × 8 runs from 0 to 248 and stays in a byte. Column 0 is fully transparent, so a
    // nonzero alpha elsewhere shows the alpha was kept.
    return bgra(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200,
                static_cast<std::uint8_t>(x * 8));
  };
  // An all-white mask would make every pixel transparent if it were read.
  g_fake.mask_white = [](int, int) { return true; };
  const auto icon = load_default_window_icon(fake());
  ASSERT_TRUE(icon) << std::hex << icon.error().code << " " << icon.error().text;
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(icon->rgba.size(), 4096u);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = &icon->rgba[(y * 32 + x) * 4];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // The loader turns memory order BGRA into RGBA.
      ASSERT_EQ(p[0], 200);  // red first
      ASSERT_EQ(p[1], y);
      ASSERT_EQ(p[2], x);  // blue third
      ASSERT_EQ(p[3], x * 8);
    }
  }
  expect_icon_released();
}

TEST_F(DefaultWindowIconTest, NoAlphaMadeOpaqueWhereMaskIsBlack) {
  // With every alpha 0, the loader must take transparency from the mask instead.
  g_fake.colour = [](int x, int y) { return bgra(10, static_cast<std::uint8_t>(x + y), 250, 0); };
  // A checkerboard, plus the rightmost 8 columns all white.
  g_fake.mask_white = [](int x, int y) { return (x + y) % 2 == 1 || x >= 24; };
  const auto icon = load_default_window_icon(fake());
  ASSERT_TRUE(icon) << std::hex << icon.error().code << " " << icon.error().text;
  ASSERT_EQ(icon->rgba.size(), 4096u);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = &icon->rgba[(y * 32 + x) * 4];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      ASSERT_EQ(p[0], 250);
      ASSERT_EQ(p[1], x + y);
      ASSERT_EQ(p[2], 10);
      // A black mask pixel gives alpha 255 and a white one gives 0.
      ASSERT_EQ(p[3], g_fake.mask_white(x, y) ? 0 : 255);
    }
  }
  expect_icon_released();
}

TEST_F(DefaultWindowIconTest, SystemSizeOfZeroOrLessBecomes32ForThatSideOnly) {
  struct Row {
    const char* name;
    int cx, cy;
    std::uint32_t width, height;
  };
  const Row rows[] = {
      {"usual", 32, 32, 32, 32},           {"larger", 48, 48, 48, 48},  {"width zero", 0, 48, 32, 48},
      {"height negative", 16, -1, 16, 32}, {"both bad", -7, 0, 32, 32},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    g_fake = FakeSystem{};
    g_fake.metrics = {row.cx, row.cy};
    g_fake.colour = [](int, int) { return bgra(1, 2, 3, 255); };
    const auto icon = load_default_window_icon(fake());
    ASSERT_TRUE(icon);
    EXPECT_EQ(g_fake.asked_width, static_cast<int>(row.width));
    EXPECT_EQ(g_fake.asked_height, static_cast<int>(row.height));
    EXPECT_EQ(icon->width, row.width);
    EXPECT_EQ(icon->height, row.height);
    EXPECT_EQ(icon->rgba.size(), std::size_t{row.width} * row.height * 4);
    // bgra(1, 2, 3, 255) has red 3 and blue 1, so after the swap byte 0 is 3 and byte 2 is 1.
    EXPECT_EQ(icon->rgba[0], 3);
    EXPECT_EQ(icon->rgba[2], 1);
  }
}

TEST_F(DefaultWindowIconTest, MonochromeIconIsRefused) {
  g_fake.monochrome = true;
  g_fake.mask_white = [](int x, int) { return x % 2 == 0; };
  const auto icon = load_default_window_icon(fake());
  ASSERT_FALSE(icon);
  // A Win32 error in the 0x8007xxxx form, with text. The icon was still loaded, so it must still
  // be destroyed.
  EXPECT_EQ(icon.error().code, 0x80070032u);
  EXPECT_EQ(icon.error().text, "monochrome icons are not supported");
  expect_icon_released();
}

TEST_F(DefaultWindowIconTest, IconThatCannotBeLoadedGivesTheSystemError) {
  g_fake.fail_load = true;
  const auto icon = load_default_window_icon(fake());
  ASSERT_FALSE(icon);
  // The code carries the last error that fake_load_icon set. The text is empty when the system
  // error alone explains the failure.
  EXPECT_EQ(icon.error().code, 0x80070000u | ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(icon.error().text, "");
}

// The real system functions with a module that lacks the program's icon group; only the error's
// 0x8007 form is fixed.
TEST_F(DefaultWindowIconTest, ModuleWithoutTheIconResource) {
  IconSystem system = default_icon_system();
  system.module_handle = [] { return static_cast<void*>(::GetModuleHandleW(L"kernel32.dll")); };
  const auto icon = load_default_window_icon(system);
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().code & 0xFFFF0000u, 0x80070000u) << std::hex << icon.error().code;
  EXPECT_EQ(icon.error().text, "");

  // A module lookup that fails with a last error reports that error.
  system.module_handle = [] {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<void*>(nullptr);
  };
  const auto none = load_default_window_icon(system);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, 0x80070000u | ERROR_MOD_NOT_FOUND);
}

TEST_F(DefaultWindowIconTest, ProgramsOwnIconAtTheSystemSize) {
  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon) << std::hex << icon.error().code << " " << icon.error().text;
  const int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
  // The same rule as the fakes: a size of 0 or less becomes 32.
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(cx > 0 ? cx : 32));
  EXPECT_EQ(icon->height, static_cast<std::uint32_t>(cy > 0 ? cy : 32));
  EXPECT_EQ(icon->rgba.size(), std::size_t{icon->width} * icon->height * 4);
  bool any_opaque = false;
  // Starts at index 3 and steps by 4, so only alpha bytes are checked.
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) any_opaque = any_opaque || icon->rgba[i] != 0;
  EXPECT_TRUE(any_opaque);
  std::printf("system large-icon size %dx%d, %zu bytes\n", cx, cy, icon->rgba.size());
}

TEST_F(DefaultWindowIconTest, LoadingLeavesNoGdiObjectBehind) {
  struct Row {
    const char* name;
    bool program_icon;  // the executable's own icon, else one made in memory
    bool monochrome;
    // With null colour, fake_load_icon draws none; rows with null colour are either the program's
    // own icon or a monochrome one.
    std::uint32_t (*colour)(int x, int y);  // without alpha, the mask is read
    bool loads;
  };
  const auto opaque = [](int, int) { return bgra(1, 2, 3, 255); };
  const auto no_alpha = [](int, int) { return bgra(1, 2, 3, 0); };
  const Row rows[] = {
      {"program's own icon", true, false, nullptr, true},
      {"icon with alpha", false, false, opaque, true},
      {"icon without alpha", false, false, no_alpha, true},
      {"monochrome icon, refused", false, true, nullptr, false},
  };
  constexpr int k_loads = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_fake = FakeSystem{};
    g_fake.monochrome = row.monochrome;
    g_fake.colour = row.colour;
    g_fake.mask_white = [](int x, int) { return x % 2 == 0; };
    const IconSystem system = row.program_icon ? default_icon_system() : fake();
    // Once first, for whatever the system makes on first use and keeps.
    ASSERT_EQ(load_default_window_icon(system).has_value(), row.loads);
    const std::size_t before = gdi_room();
    // The room must exceed 300, so that objects left behind by 100 loads show as a drop and are
    // not hidden by the system limit.
    ASSERT_GT(before, std::size_t{3 * k_loads}) << "too little room to see objects left behind";
    for (int i = 0; i < k_loads; ++i) ASSERT_EQ(load_default_window_icon(system).has_value(), row.loads);
    const std::size_t after = gdi_room();
    // An equal room means each load deleted every object it made, including when it failed.
    EXPECT_EQ(after, before) << (before > after ? before - after : 0) << " GDI objects left behind by "
                             << k_loads << " loads";
  }
}

TEST(BitmapPixels, ReadsTopDownAndReportsShortCopies) {
  // Two rows of three pixels whose bytes in memory run 1 to 24.
  const std::uint32_t source[2][3] = {{bgra(1, 2, 3, 4), bgra(5, 6, 7, 8), bgra(9, 10, 11, 12)},
                                      {bgra(13, 14, 15, 16), bgra(17, 18, 19, 20), bgra(21, 22, 23, 24)}};
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = 3;
  // A negative height makes the DIB top-down, so the first source row is the top one.
  header.bmiHeader.biHeight = -2;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  std::memcpy(bits, source, sizeof(source));

  const auto pixels = bitmap_pixels(bitmap, 3, 2);
  ASSERT_TRUE(pixels);
  ASSERT_EQ(pixels->size(), 24u);
  // The bytes come back in memory order with no channel swap and the top row first; the RGBA swap
  // happens in load_default_window_icon.
  for (std::uint8_t i = 0; i < 24; ++i) EXPECT_EQ((*pixels)[i], i + 1);

  // A handle that is not a bitmap copies nothing.
  ::SetLastError(0);
  // 0x1234 is not a handle to any GDI object here.
  const auto bad = bitmap_pixels(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234)), 3, 2);
  ASSERT_FALSE(bad);
  // Clearing the last error first lets a failure that sets none be told apart. Either a generic
  // code with the scan-line count or a Win32 code with empty text is accepted.
  if (bad.error().code == 0x80004005u) {
    EXPECT_EQ(bad.error().text, "GetDIBits copied 0 of 2 scan lines");
  } else {
    EXPECT_EQ(bad.error().code & 0xFFFF0000u, 0x80070000u) << std::hex << bad.error().code;
    EXPECT_EQ(bad.error().text, "");
  }
  ::DeleteObject(bitmap);
}

}  // namespace
}  // namespace mirelkin::context
