// Opening with the default application on Windows: ShellExecuteW with the
// "open" verb and the target as the file to open, never a command line.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>

#include "platform/opener.h"
#include "platform/win_text.h"

namespace mirelkin::platform {

std::expected<void, std::string> open_with_default_app(std::string_view target) {
  if (target.empty()) return std::unexpected(std::string("nothing to open"));
  if (target.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("target holds a NUL byte"));
  auto wide = win::widen(target);
  if (!wide) return std::unexpected(wide.error());
  // Shell extensions that ShellExecuteW may hand the target to need COM on
  // this thread; a thread that already has it in another mode keeps it.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (reinterpret_cast<INT_PTR>(result) <= 32) {
    return std::unexpected(
        "cannot open " + std::string(target) + ": " +
        win::error_text(error != 0 ? error : static_cast<unsigned long>(reinterpret_cast<INT_PTR>(result))));
  }
  return {};
}

}  // namespace mirelkin::platform
