// Start at login against Wine's registry (HKLM is writable there), with
// and without the startup-approval lists, and with HKLM refused through the
// registry seam.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart_win.h"

namespace mirelkin::platform {
namespace {

// The Run key path, used for both the machine's and the user's root. Every test reads and writes
// the single value named k_name under it.
constexpr const wchar_t* k_run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* k_approved =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* k_name = L"MirelkinTest";
const std::filesystem::path k_program = L"C:\\Program Files\\Mirelkin Desktop\\Mirelkin.exe";
// What enable() is expected to write: the program path in quotes, because it holds spaces,
// followed by the argument that make() passes.
const std::wstring k_data = L"\"C:\\Program Files\\Mirelkin Desktop\\Mirelkin.exe\" --hidden";

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Gives nullopt when the value is missing or the read fails, including a value over 1024 wide
// characters. A value of another type gives a marker text, so comparing it with k_data or with
// nullopt fails visibly.
std::optional<std::wstring> read_string(RegistryRoot root, const wchar_t* key) {
  wchar_t buffer[1024];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (::RegGetValueW(root_key(root), key, k_name, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ) return L"<not REG_SZ>";
  return std::wstring(buffer);
}

// Gives nullopt when the entry is missing or longer than 64 bytes, and an empty vector for a
// non-binary type. Otherwise it gives only the size bytes reported, so a 12-byte entry compares
// equal to the 12-byte constants below.
std::optional<std::vector<BYTE>> read_binary(RegistryRoot root) {
  BYTE buffer[64];
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  if (::RegGetValueW(root_key(root), k_approved, k_name, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_BINARY) return std::vector<BYTE>{};
  return std::vector<BYTE>(buffer, buffer + size);
}

void set_string(RegistryRoot root, const std::wstring& data) {
  // The size is in bytes and counts the terminating null: a 5-character string gives (5 + 1) * 2 =
  // 12 bytes. A failed ASSERT here returns only from this helper, not from the calling test.
  ASSERT_EQ(::RegSetKeyValueW(root_key(root), k_run, k_name, REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void set_approval(RegistryRoot root, std::vector<BYTE> value) {
  ASSERT_EQ(::RegSetKeyValueW(root_key(root), k_approved, k_name, REG_BINARY, value.data(),
                              static_cast<DWORD>(value.size())),
            ERROR_SUCCESS);
}

// The approval entries the tests write. The row table further down pairs these and two other
// 12-byte values with the enabled state each must produce.
const std::vector<BYTE> k_enabled_value{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<BYTE> k_disabled_value{0x03, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};

// A registry seam that refuses any non-read open of the machine's root with ERROR_ACCESS_DENIED.
// Every other request goes to open_registry_key, so the Autostart can still see HKLM but cannot
// change it.
long refuse_machine_writes(RegistryRoot root, const wchar_t* subkey, KeyAccess access, void** key) {
  if (root == RegistryRoot::machine && access != KeyAccess::read) return ERROR_ACCESS_DENIED;
  return open_registry_key(root, subkey, access, key);
}

class AutostartWindows : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  // Runs before and after each test, so a value left by an earlier or failed test cannot change
  // is_enabled. Its results are ignored because a missing value or key is the usual case.
  void clean() {
    for (const auto root : {RegistryRoot::machine, RegistryRoot::user}) {
      ::RegDeleteKeyValueW(root_key(root), k_run, k_name);
      ::RegDeleteKeyW(root_key(root), k_approved);  // the approval list, which has only test values here
    }
  }
  void make_approval_list(RegistryRoot root) {
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(root_key(root), k_approved, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  bool approval_list_exists(RegistryRoot root) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root_key(root), k_approved, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
  }
  // Without an argument the seam is the real registry open. MachineListRefusedUsesTheUsersList
  // passes refuse_machine_writes instead.
  std::unique_ptr<Autostart> make(OpenRegistryKey open = open_registry_key) {
    return make_autostart("MirelkinTest", k_program, {"--hidden"}, open);
  }
};

// With HKLM writable, enable() writes only to the machine's Run list and does not create an
// approval list. A second disable() with nothing left to remove still succeeds.
TEST_F(AutostartWindows, EnableCheckDisableInTheMachinesList) {
  auto autostart = make();
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), k_data);
  EXPECT_EQ(read_string(RegistryRoot::user, k_run), std::nullopt);
  EXPECT_FALSE(approval_list_exists(RegistryRoot::machine)) << "no approval list is made where none exists";
  EXPECT_EQ(autostart->is_enabled(), true);

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), std::nullopt);
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable()) << "nothing to remove is no error";
}

// The disabled entry already in the machine's approval list is overwritten with the enabled value
// by enable(). disable() removes only the Run value.
TEST_F(AutostartWindows, EnableMarksTheApprovalListOfTheSameRoot) {
  make_approval_list(RegistryRoot::machine);
  make_approval_list(RegistryRoot::user);
  set_approval(RegistryRoot::machine, k_disabled_value);
  auto autostart = make();
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(read_binary(RegistryRoot::machine), k_enabled_value);
  EXPECT_EQ(read_binary(RegistryRoot::user), std::nullopt) << "the other root's list is not touched";
  EXPECT_EQ(autostart->is_enabled(), true);

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), std::nullopt);
  EXPECT_EQ(read_binary(RegistryRoot::machine), k_enabled_value) << "approval entries are left as they are";
  EXPECT_EQ(autostart->is_enabled(), false);
}

TEST_F(AutostartWindows, ApprovalEntryDecidesWhetherAnExistingValueIsOn) {
  struct Row {
    const char* name;
    RegistryRoot value_in;
    RegistryRoot approval_in;
    std::vector<BYTE> approval;
    bool enabled;
  };
  const Row rows[] = {
      {"enabled 02", RegistryRoot::user, RegistryRoot::user, k_enabled_value, true},
      {"enabled 06", RegistryRoot::user, RegistryRoot::user, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"disabled 03", RegistryRoot::user, RegistryRoot::user, k_disabled_value, false},
      {"disabled 07", RegistryRoot::user, RegistryRoot::user, {0x07, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"disabled in the machine's list", RegistryRoot::user, RegistryRoot::machine, k_disabled_value, false},
      {"machine value disabled by the user's list", RegistryRoot::machine, RegistryRoot::user,
       k_disabled_value, false},
      {"machine value enabled", RegistryRoot::machine, RegistryRoot::machine, k_enabled_value, true},
  };
  // clean() resets both roots for each row, so rows cannot see each other's values. The rows show
  // that an entry in either root's approval list can decide a value held in the other root.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clean();
    set_string(row.value_in, k_data);
    set_approval(row.approval_in, row.approval);
    EXPECT_EQ(make()->is_enabled(), row.enabled);
  }
}

// A value in each root counts as enabled, and disable() must clear both of them for is_enabled to
// turn false.
TEST_F(AutostartWindows, DisableRemovesTheValueFromBothLists) {
  set_string(RegistryRoot::machine, k_data);
  set_string(RegistryRoot::user, k_data);
  auto autostart = make();
  EXPECT_EQ(autostart->is_enabled(), true);
  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), std::nullopt);
  EXPECT_EQ(read_string(RegistryRoot::user, k_run), std::nullopt);
  EXPECT_EQ(autostart->is_enabled(), false);
}

// Because machine writes are refused, enable() falls back to the user's Run list. It also rewrites
// the user's approval entry, which was set to disabled just before.
TEST_F(AutostartWindows, MachineListRefusedUsesTheUsersList) {
  make_approval_list(RegistryRoot::user);
  set_approval(RegistryRoot::user, k_disabled_value);
  auto autostart = make(refuse_machine_writes);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), std::nullopt);
  EXPECT_EQ(read_string(RegistryRoot::user, k_run), k_data);
  EXPECT_EQ(read_binary(RegistryRoot::user), k_enabled_value);
  EXPECT_EQ(autostart->is_enabled(), true);

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(read_string(RegistryRoot::user, k_run), std::nullopt);
  EXPECT_EQ(autostart->is_enabled(), false);

  // A value in the machine's list that we may not remove is passed over; the
  // user's value still goes, and the entry stays on through the machine's.
  set_string(RegistryRoot::machine, k_data);
  set_string(RegistryRoot::user, k_data);
  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), k_data);
  EXPECT_EQ(read_string(RegistryRoot::user, k_run), std::nullopt);
  EXPECT_EQ(autostart->is_enabled(), true);
}

// Uses the factory's default seam rather than make(). The value is expected in the machine's Run
// list, as in the first test.
TEST_F(AutostartWindows, DefaultFactoryWritesThePackageNamedValue) {
  auto autostart = make_autostart("MirelkinTest", k_program, {"--hidden"});
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(read_string(RegistryRoot::machine, k_run), k_data);
  ASSERT_TRUE(autostart->disable());
}

}  // namespace
}  // namespace mirelkin::platform
