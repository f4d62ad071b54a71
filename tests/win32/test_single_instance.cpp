// The single-instance guard between two processes under Windows. The test
// program starts itself again as the second launch ("--second-launch ID"
// runs acquire_single_instance and ends with 0 when it got no guard).

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "platform/win_text.h"

namespace mirelkin::platform {
namespace {

std::string unique_identifier() {
  static int counter = 0;
  return "com.mirelkin.test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::wstring exe_path() {
  wchar_t path[MAX_PATH];
  const DWORD got = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, got);
}

// Pumps this thread's messages (the guard's window lives here) until the
// process ends; gives its exit code, or -1 when it did not end in time.
int wait_pumping(HANDLE process, DWORD timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    const DWORD woke =
        ::MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) break;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

int run_second_launch(const std::wstring& command_line, const std::wstring& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::wstring line = command_line;
  if (!::CreateProcessW(exe_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    return -2;
  }
  ::CloseHandle(info.hThread);
  const int code = wait_pumping(info.hProcess, 30'000);
  ::CloseHandle(info.hProcess);
  return code;
}

// Starts this program as a second launch for the guard `base` names, not
// waiting for it; gives its process, or null.
HANDLE start_second_launch(const std::wstring& base) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::wstring line = L"\"" + exe_path() + L"\" --second-launch " + base;
  if (!::CreateProcessW(exe_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
    return nullptr;
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

TEST(SingleInstanceWindows, SecondProcessHandsOverAndEndsWithZero) {
  const std::string id = unique_identifier();
  std::vector<SecondLaunch> received;
  auto first =
      acquire_single_instance(id, {}, [&](SecondLaunch launch) { received.push_back(std::move(launch)); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);

  // The second launch starts in a folder with a non-ASCII name.
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring folder =
      std::wstring(temp) + L"M\u00fcat turun \u20ac \U0001F600 " + win::widen(id).value();
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring exe = exe_path();
  const std::wstring item = L"\u010caj|\u20ac \U0001F600";
  const int code = run_second_launch(
      L"\"" + exe + L"\" --second-launch " + win::widen(id).value() + L" \"" + item + L"\" --hidden", folder);
  ::RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(code, 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].working_folder, win::narrow(folder));
  EXPECT_EQ(received[0].items, (std::vector<std::string>{win::narrow(exe), "--second-launch", id,
                                                         "\xC4\x8C"
                                                         "aj|\xE2\x82\xAC \xF0\x9F\x98\x80",
                                                         "--hidden"}));
}

TEST(SingleInstanceWindows, WindowAcceptsOnlySecondLaunchMessages) {
  const std::string id = unique_identifier();
  std::vector<SecondLaunch> received;
  auto first =
      acquire_single_instance(id, {}, [&](SecondLaunch launch) { received.push_back(std::move(launch)); });
  ASSERT_TRUE(first && first->guard);
  const std::wstring base = win::widen(id).value();
  HWND window = ::FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));
  RECT rect{};
  ::GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);

  auto send = [&](ULONG_PTR kind, const std::string& payload) {
    COPYDATASTRUCT data{kind, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
    return ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  };
  using namespace std::string_literals;
  EXPECT_EQ(send(1542, "C:\\w|prog|--hidden\0ignored|x"s), TRUE);
  EXPECT_EQ(send(7, "C:\\w\0prog"s), FALSE);
  EXPECT_EQ(send(1543ull | (1ull << 32), "C:\\w\0prog"s), FALSE);
  EXPECT_EQ(send(1543, "C:\\h\0a\0"s), TRUE);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], (SecondLaunch{"C:\\w", {"prog", "--hidden"}}));
  EXPECT_EQ(received[1], (SecondLaunch{"C:\\h", {"a", ""}}));

  first->guard.reset();
  EXPECT_EQ(::FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str()), nullptr);
}

TEST(SingleInstanceWindows, OlderMessageFormFromAnotherProcess) {
  const std::string id = unique_identifier();
  std::vector<SecondLaunch> received;
  auto first =
      acquire_single_instance(id, {}, [&](SecondLaunch launch) { received.push_back(std::move(launch)); });
  ASSERT_TRUE(first && first->guard);
  const std::wstring exe = exe_path();
  const std::wstring base = win::widen(id).value();
  // The helper sends its argument, then a NUL and more text, as kind 1542;
  // it ends with 1 when the message was handled and 2 when it was not.
  EXPECT_EQ(run_second_launch(
                L"\"" + exe + L"\" --send-raw " + base + L" 1542 \"C:\\W \u00fc|prog|--hidden\"", L""),
            1);
  EXPECT_EQ(run_second_launch(L"\"" + exe + L"\" --send-raw " + base + L" 1541 \"C:\\W|prog\"", L""), 2);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (SecondLaunch{"C:\\W \xC3\xBC", {"prog", "--hidden"}}));
}

TEST(SingleInstanceWindows, GivesUpWhenNoWindowAppears) {
  const std::string id = unique_identifier();
  // The guard exists (a copy still starting, or ending) but has no window,
  // and is never freed: the launch looks for 8 s and ends.
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, (win::widen(id).value() + L"-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  const std::wstring exe = exe_path();
  const auto start = std::chrono::steady_clock::now();
  const int code = run_second_launch(L"\"" + exe + L"\" --second-launch " + win::widen(id).value(), L"");
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ::CloseHandle(mutex);
  EXPECT_EQ(code, 0);
  std::printf("second launch gave up and ended after %lld ms\n", static_cast<long long>(took.count()));
}

TEST(SingleInstanceWindows, ALaunchWhileTheRunningCopyEndsBecomesTheRunningCopy) {
  const std::string id = unique_identifier();
  bool called = false;
  auto first = acquire_single_instance(id, {}, [&](SecondLaunch) { called = true; });
  ASSERT_TRUE(first && first->guard);
  // The running copy begins to end: its window goes at once, the mutex is
  // still held.
  first->guard->stop_listening();
  first->guard->stop_listening();
  const std::wstring base = win::widen(id).value();
  EXPECT_EQ(::FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str()), nullptr);

  const HANDLE second = start_second_launch(base);
  ASSERT_NE(second, nullptr);
  // Time for the launch to find the mutex held and start waiting; a launch
  // that is slower only finds it free at once, which passes too.
  ::Sleep(1000);
  first->guard.reset();
  const int code = wait_pumping(second, 30'000);
  ::CloseHandle(second);
  EXPECT_EQ(code, 4) << "the launch did not become the running copy";
  EXPECT_FALSE(called);
}

// A copy that has claimed the guard but has no window yet (it is still
// starting): a launch meanwhile waits, and hands over once the window is
// there; or, when the copy gives its claim up, becomes the running copy.
TEST(SingleInstanceWindows, ALaunchWhileTheGuardIsOnlyClaimedWaitsForTheWindow) {
  struct Row {
    const char* name;
    bool listens;
  };
  for (const Row row : {Row{"the copy listens", true}, Row{"the copy gives its claim up", false}}) {
    SCOPED_TRACE(row.name);
    const std::string id = unique_identifier();
    auto claimed = claim_single_instance(id, {});
    ASSERT_TRUE(claimed) << claimed.error();
    ASSERT_TRUE(claimed->claim);
    const std::wstring base = win::widen(id).value();
    EXPECT_EQ(::FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str()), nullptr);

    const HANDLE second = start_second_launch(base);
    ASSERT_NE(second, nullptr);
    // Time for the launch to find the mutex held and start looking; a launch
    // that is slower finds the window (or the free mutex) at once, which
    // passes too.
    ::Sleep(1000);
    std::vector<SecondLaunch> received;
    std::unique_ptr<SingleInstanceGuard> guard;
    if (row.listens) {
      auto listening =
          claimed->claim->listen([&](SecondLaunch launch) { received.push_back(std::move(launch)); });
      ASSERT_TRUE(listening) << listening.error();
      guard = std::move(*listening);
      EXPECT_FALSE(claimed->claim->listen([](SecondLaunch) {})) << "a claim is handed on once";
    } else {
      claimed->claim.reset();
    }
    const int code = wait_pumping(second, 30'000);
    ::CloseHandle(second);
    EXPECT_EQ(code, row.listens ? 0 : 4);
    EXPECT_EQ(received.size(), row.listens ? 1u : 0u);
  }
}

TEST(SingleInstanceWindows, ALaunchOfMoreThanTheRunningCopyReadsStillHandsOver) {
  const std::string id = unique_identifier();
  std::vector<SecondLaunch> received;
  auto first =
      acquire_single_instance(id, {}, [&](SecondLaunch launch) { received.push_back(std::move(launch)); });
  ASSERT_TRUE(first && first->guard);
  // A command line cannot be that long: the helper hands over a launch of
  // its own making ("--second-launch-big ID").
  EXPECT_EQ(run_second_launch(L"\"" + exe_path() + L"\" --second-launch-big " + win::widen(id).value(), L""),
            0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (SecondLaunch{"C:\\W", {"prog", std::string(700'000, 'a')}}));
}

TEST(SingleInstanceWindows, GuardIsFreeAgainOnceReleased) {
  const std::string id = unique_identifier();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto outcome = acquire_single_instance(id, {}, [](SecondLaunch) {});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->guard);
  }
}

}  // namespace
}  // namespace mirelkin::platform

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--second-launch") == 0) {
    using namespace mirelkin::platform;
    auto outcome = acquire_single_instance(argv[2], current_launch(argc, argv), [](SecondLaunch) {});
    return !outcome ? 3 : outcome->guard ? 4 : 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--second-launch-big") == 0) {
    using namespace mirelkin::platform;
    const std::string big(700'000, 'a');
    auto outcome = acquire_single_instance(argv[2], SecondLaunch{"C:\\W", {"prog", big, big, "--hidden"}},
                                           [](SecondLaunch) {});
    return !outcome ? 3 : outcome->guard ? 4 : 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--send-raw") == 0) {
    // Raw WM_COPYDATA to a running copy's window: kind argv[3], payload the
    // UTF-8 of argv[4], a NUL and a tail that the older form must ignore.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide || count != 5) return 3;
    const std::wstring base = wide[2];
    std::string payload = mirelkin::platform::win::narrow(wide[4]);
    payload += std::string("\0tail|x", 7);
    ::LocalFree(wide);
    HWND window = ::FindWindowW((base + L"-sic").c_str(), (base + L"-siw").c_str());
    if (!window) return 4;
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(std::strtoul(argv[3], nullptr, 10)),
                        static_cast<DWORD>(payload.size()), payload.data()};
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, 10'000,
                               &result)) {
      return 5;
    }
    return result ? 1 : 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
