// Start at login on Windows: a REG_SZ value named after the package in
// SOFTWARE\Microsoft\Windows\CurrentVersion\Run, in HKEY_LOCAL_MACHINE when
// we may write there and in HKEY_CURRENT_USER otherwise.
//
// The shell keeps the user's on/off choice for such values in
// ...\Explorer\StartupApproved\Run of the same root: a REG_BINARY value of the
// same name, 12 bytes. The first 4 bytes are flags in which the lowest bit
// set means "disabled" (02 00 00 00 and 06 00 00 00 are seen for enabled
// entries, 03 00 00 00 and 07 00 00 00 for disabled ones); the other 8 bytes
// are a FILETIME of when the entry was disabled, zero while it is enabled.
// So an entry is switched off when the first byte is odd, and we mark ours
// enabled with 02 followed by eleven zero bytes.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>

#include "platform/autostart_win.h"
#include "platform/win_text.h"

namespace mirelkin::platform {

namespace {

constexpr const wchar_t* k_run_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* k_approved_key =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::array<BYTE, 12> k_approved_enabled{0x02};

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) ::RegCloseKey(key_);
  }
  void** out() { return reinterpret_cast<void**>(&key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

const char* root_name(RegistryRoot root) { return root == RegistryRoot::machine ? "HKLM" : "HKCU"; }

class RegistryAutostart final : public Autostart {
 public:
  RegistryAutostart(std::wstring name, std::wstring data, std::string name_error, OpenRegistryKey open_key)
      : name_(std::move(name)),
        data_(std::move(data)),
        name_error_(std::move(name_error)),
        open_key_(open_key) {}

  std::expected<bool, std::string> is_enabled() override {
    if (!name_error_.empty()) return std::unexpected(name_error_);
    bool exists = false;
    for (const auto root : {RegistryRoot::machine, RegistryRoot::user}) {
      auto found = run_value_exists(root);
      if (!found) return std::unexpected(found.error());
      exists = exists || *found;
    }
    if (!exists) return false;
    for (const auto root : {RegistryRoot::machine, RegistryRoot::user}) {
      auto disabled = approval_disabled(root);
      if (!disabled) return std::unexpected(disabled.error());
      if (*disabled) return false;
    }
    return true;
  }

  std::expected<void, std::string> enable() override {
    if (!name_error_.empty()) return std::unexpected(name_error_);
    const auto bytes = reinterpret_cast<const BYTE*>(data_.c_str());
    const auto size = static_cast<DWORD>((data_.size() + 1) * sizeof(wchar_t));
    for (const auto root : {RegistryRoot::machine, RegistryRoot::user}) {
      Key run;
      long status = open_key_(root, k_run_key, KeyAccess::create, run.out());
      if (status == ERROR_SUCCESS)
        status = ::RegSetValueExW(run.get(), name_.c_str(), 0, REG_SZ, bytes, size);
      if (status == ERROR_SUCCESS) return mark_approved(root);
      // No right to the machine's list: the user's list it is.
      if (root == RegistryRoot::user) {
        return std::unexpected("cannot write the start-at-login value in HKCU: " + win::error_text(status));
      }
    }
    return std::unexpected(std::string("unreachable"));
  }

  std::expected<void, std::string> disable() override {
    if (!name_error_.empty()) return std::unexpected(name_error_);
    for (const auto root : {RegistryRoot::machine, RegistryRoot::user}) {
      Key run;
      long status = open_key_(root, k_run_key, KeyAccess::write, run.out());
      if (status == ERROR_SUCCESS) status = ::RegDeleteValueW(run.get(), name_.c_str());
      if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) continue;
      // A machine's list we may not change is passed over.
      if (root == RegistryRoot::machine && status == ERROR_ACCESS_DENIED) continue;
      return std::unexpected(std::string("cannot remove the start-at-login value in ") + root_name(root) +
                             ": " + win::error_text(status));
    }
    return {};
  }

 private:
  std::expected<bool, std::string> run_value_exists(RegistryRoot root) {
    Key run;
    long status = open_key_(root, k_run_key, KeyAccess::read, run.out());
    if (status == ERROR_SUCCESS)
      status = ::RegQueryValueExW(run.get(), name_.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED) return false;
    return std::unexpected(std::string("cannot read the start-at-login value in ") + root_name(root) + ": " +
                           win::error_text(status));
  }

  std::expected<bool, std::string> approval_disabled(RegistryRoot root) {
    Key approved;
    long status = open_key_(root, k_approved_key, KeyAccess::read, approved.out());
    std::array<BYTE, 64> value{};
    DWORD type = 0;
    DWORD size = value.size();
    if (status == ERROR_SUCCESS)
      status = ::RegQueryValueExW(approved.get(), name_.c_str(), nullptr, &type, value.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_ACCESS_DENIED) return false;
    // A value longer than ours can still be read by its first byte.
    if (status == ERROR_MORE_DATA) return type == REG_BINARY && (value[0] & 1) != 0;
    if (status != ERROR_SUCCESS) {
      return std::unexpected(std::string("cannot read the start-up approval in ") + root_name(root) + ": " +
                             win::error_text(status));
    }
    return type == REG_BINARY && size >= 1 && (value[0] & 1) != 0;
  }

  std::expected<void, std::string> mark_approved(RegistryRoot root) {
    Key approved;
    long status = open_key_(root, k_approved_key, KeyAccess::write, approved.out());
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status == ERROR_SUCCESS) {
      status = ::RegSetValueExW(approved.get(), name_.c_str(), 0, REG_BINARY, k_approved_enabled.data(),
                                static_cast<DWORD>(k_approved_enabled.size()));
    }
    if (status != ERROR_SUCCESS) {
      return std::unexpected(std::string("cannot mark the start-at-login value enabled in ") +
                             root_name(root) + ": " + win::error_text(status));
    }
    return {};
  }

  std::wstring name_;
  std::wstring data_;
  std::string name_error_;
  OpenRegistryKey open_key_;
};

}  // namespace

long open_registry_key(RegistryRoot root, const wchar_t* subkey, KeyAccess access, void** key) {
  const HKEY base = root == RegistryRoot::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  auto* out = reinterpret_cast<HKEY*>(key);
  switch (access) {
    case KeyAccess::read:
      return ::RegOpenKeyExW(base, subkey, 0, KEY_QUERY_VALUE, out);
    case KeyAccess::write:
      return ::RegOpenKeyExW(base, subkey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, out);
    case KeyAccess::create:
      return ::RegCreateKeyExW(base, subkey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, out,
                               nullptr);
  }
  return ERROR_INVALID_PARAMETER;
}

std::unique_ptr<Autostart> make_autostart(std::string name, std::filesystem::path program,
                                          std::vector<std::string> arguments, OpenRegistryKey open_key) {
  std::string error;
  auto wide_name = win::widen(name);
  if (!wide_name || wide_name->empty()) error = "invalid start-at-login entry name";
  // The full path in double quotes (it may hold spaces), then the arguments.
  std::wstring data = L"\"" + program.wstring() + L"\"";
  for (const auto& argument : arguments) {
    auto wide = win::widen(argument);
    if (!wide) {
      error = "invalid start-at-login argument";
      break;
    }
    data += L" " + *wide;
  }
  return std::make_unique<RegistryAutostart>(wide_name ? *wide_name : std::wstring(), std::move(data),
                                             std::move(error), open_key);
}

std::unique_ptr<Autostart> make_autostart(std::string name, std::filesystem::path program,
                                          std::vector<std::string> arguments) {
  return make_autostart(std::move(name), std::move(program), std::move(arguments), open_registry_key);
}

}  // namespace mirelkin::platform
