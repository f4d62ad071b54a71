// One running copy per session on Windows: a named mutex is the guard, and a
// hidden top-level window of the running copy receives the second launch's
// WM_COPYDATA message.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <utility>

#include "platform/single_instance.h"
#include "platform/win_text.h"

namespace mirelkin::platform {

namespace {

class WindowsGuard;

LRESULT CALLBACK guard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class WindowsGuard final : public SingleInstanceGuard {
 public:
  WindowsGuard(HANDLE mutex, std::wstring class_name, std::function<void(SecondLaunch)> callback)
      : mutex_(mutex), class_name_(std::move(class_name)), callback_(std::move(callback)) {}

  std::expected<void, std::string> create_window(const std::wstring& title) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = guard_window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name_.c_str();
    if (!::RegisterClassExW(&window_class))
      return std::unexpected("RegisterClassExW: " + win::error_text(::GetLastError()));
    class_registered_ = true;
    // A top-level window (a message-only window could not be found by
    // FindWindowW), of zero size and never shown; a popup, since a
    // captioned window would get a minimum size.
    window_ = ::CreateWindowExW(0, class_name_.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                window_class.hInstance, this);
    if (!window_) return std::unexpected("CreateWindowExW: " + win::error_text(::GetLastError()));
    return {};
  }

  ~WindowsGuard() override {
    stop_listening();
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

  // Messages are handled on this thread, so none is running now.
  void stop_listening() override {
    if (window_) ::DestroyWindow(window_);
    window_ = nullptr;
    if (class_registered_) ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
    class_registered_ = false;
  }

  // Handles one WM_COPYDATA; true when it was a second-launch message.
  bool on_copy_data(const COPYDATASTRUCT& data) {
    if (data.dwData > 0xFFFFFFFFu) return false;
    const std::string_view payload(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0);
    auto launch = decode_second_launch(static_cast<std::uint32_t>(data.dwData), payload);
    if (!launch) return false;
    callback_(std::move(*launch));
    return true;
  }

 private:
  HANDLE mutex_;
  std::wstring class_name_;
  std::function<void(SecondLaunch)> callback_;
  HWND window_ = nullptr;
  bool class_registered_ = false;
};

LRESULT CALLBACK guard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_COPYDATA) {
    auto* guard = reinterpret_cast<WindowsGuard*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (guard && data) return guard->on_copy_data(*data) ? TRUE : FALSE;
    return FALSE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The second launch's side: true when the copy that owned `mutex` ended
// before its window was found, and this thread owns the mutex now. Nothing
// here is an error for the caller: found or not, handled or not, the second
// copy ends.
bool hand_over(const std::wstring& class_name, const std::wstring& title, const SecondLaunch& launch,
               HANDLE mutex) {
  HWND window = nullptr;
  const ULONGLONG give_up = ::GetTickCount64() + k_find_listener_limit_ms;
  while (true) {
    window = ::FindWindowW(class_name.c_str(), title.c_str());
    if (window) break;
    // Also the pause before the next look. An abandoned mutex (its owner
    // ended without releasing it) is owned all the same.
    const DWORD waited = ::WaitForSingleObject(mutex, k_find_listener_pause_ms);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    if (::GetTickCount64() >= give_up) return false;
  }
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  // The running copy brings its window forward; only a process that may set
  // the foreground window can allow it to.
  if (process != 0) ::AllowSetForegroundWindow(process);
  std::string payload = encode_second_launch(launch);
  COPYDATASTRUCT data{};
  data.dwData = k_second_launch_kind;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK,
                        k_reply_timeout_ms, &result);
  return false;
}

}  // namespace

namespace {

// The mutex owned, the message window not made yet.
class WindowsClaim final : public SingleInstanceClaim {
 public:
  WindowsClaim(HANDLE mutex, std::wstring class_name, std::wstring title)
      : mutex_(mutex), class_name_(std::move(class_name)), title_(std::move(title)) {}
  ~WindowsClaim() override {
    if (!mutex_) return;
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }

  std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> listen(
      std::function<void(SecondLaunch)> on_second_launch) override {
    if (!mutex_) return std::unexpected(std::string("the single-instance guard was handed on already"));
    auto guard = std::make_unique<WindowsGuard>(std::exchange(mutex_, nullptr), class_name_,
                                                std::move(on_second_launch));
    if (auto made = guard->create_window(title_); !made) return std::unexpected(made.error());
    return guard;
  }

 private:
  HANDLE mutex_;
  std::wstring class_name_;
  std::wstring title_;
};

}  // namespace

std::expected<SingleInstanceClaimed, std::string> claim_single_instance(std::string_view identifier,
                                                                        const SecondLaunch& launch) {
  if (identifier.empty() || identifier.find('\\') != std::string_view::npos) {
    return std::unexpected("invalid identifier for the single-instance guard");
  }
  const auto base = win::widen(identifier);
  if (!base) return std::unexpected(base.error());
  const std::wstring mutex_name = *base + L"-sim";
  const std::wstring class_name = *base + L"-sic";
  const std::wstring title = *base + L"-siw";

  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (!mutex) return std::unexpected("CreateMutexW: " + win::error_text(::GetLastError()));
  // An existing mutex is not given to this thread: it waits for it below.
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !hand_over(class_name, title, launch, mutex)) {
    ::CloseHandle(mutex);
    return SingleInstanceClaimed{};
  }
  SingleInstanceClaimed claimed;
  claimed.claim = std::make_unique<WindowsClaim>(mutex, class_name, title);
  return claimed;
}

SecondLaunch current_launch(int argc, char** argv) {
  SecondLaunch launch;
  // The folder, read again when it grew between the two calls; a folder that
  // cannot be read counts as empty.
  for (DWORD size = ::GetCurrentDirectoryW(0, nullptr); size > 0;) {
    std::wstring folder(size, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(size, folder.data());
    if (got == 0) break;
    if (got < size) {
      folder.resize(got);
      launch.working_folder = win::narrow(folder);
      break;
    }
    size = got;
  }
  int count = 0;
  if (LPWSTR* items = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) launch.items.push_back(win::narrow(items[i]));
    ::LocalFree(items);
  } else {
    for (int i = 0; i < argc; ++i) launch.items.emplace_back(argv[i] ? argv[i] : "");
  }
  return launch;
}

}  // namespace mirelkin::platform
