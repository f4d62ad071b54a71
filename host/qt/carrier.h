#pragma once

// The carrier: one QObject on the main thread that is the target of
// everything other threads ask of the backend. Calls reach it through the
// main thread's one posted-event queue, so the calls of one thread run in
// the order they were made. The main thread itself never waits for a worker.
//
// The end: once closed (the first step of the teardown), the carrier runs
// nothing more. A waiting call whose work has not run gives the ending
// answer (below), also to a worker that was already waiting; calls queued
// and not yet run are dropped; later calls give the ending answer at once.
// Nothing of the application is touched after it closed.

#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/app.h"

class QObject;

namespace mirelkin::host::qt {

// The error of every operation asked for once the program is ending.
inline constexpr std::string_view k_ending = "the program is ending";

// What a waiting call gives when its work never ran because the program is
// ending: the error above for a Status or Result, false for a yes-or-no
// question, an empty list for a list.
template <class T>
T ending_answer() {
  if constexpr (std::is_same_v<T, bool>) {
    return false;
  } else if constexpr (requires { typename T::error_type; }) {
    return std::unexpected(std::string(k_ending));
  } else {
    static_assert(std::is_same_v<T, std::vector<typename T::value_type>>, "no ending answer for this type");
    return {};
  }
}

class Carrier {
 public:
  // Made on the main thread once the application object exists.
  Carrier();
  ~Carrier();
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;

  // Closes the carrier (see the top of this file): wakes every waiting
  // worker with the ending answer and drops every queued call. Main thread;
  // once is enough, more times do nothing.
  void close();
  // Whether the carrier is closed. Any thread.
  bool closed() const;

  // Whether the calling thread is the main thread. Any thread, also after
  // the application object is gone.
  bool on_main() const { return std::this_thread::get_id() == main_; }

  // Runs `op` on the main thread and gives its answer; from another thread
  // the caller waits for it. Once closed: the ending answer, without
  // running `op`. Any thread.
  template <class F>
  auto run_and_wait(F op) -> decltype(op()) {
    using T = decltype(op());
    if (on_main()) return closed() ? ending_answer<T>() : op();
    auto answer = std::make_shared<std::optional<T>>();
    const bool queued = post([shared = shared_, answer, op = std::move(op)]() mutable {
      T value = op();
      {
        std::lock_guard lock(shared->mutex);
        answer->emplace(std::move(value));
      }
      shared->answered.notify_all();
    });
    if (!queued) return ending_answer<T>();
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait(lock, [&] { return answer->has_value() || shared_->closed; });
    if (!answer->has_value()) return ending_answer<T>();
    return std::move(**answer);
  }

  // Runs `op` (which gives a Status) on the main thread: at once there, with
  // its outcome; from another thread queued behind everything that thread
  // asked before, and success then means only that it was queued (it runs
  // unless the program ends first; its own outcome is not reported). Once
  // closed: the ending error, without running `op`. Any thread.
  template <class F>
  Status run_queued(F op) {
    if (on_main()) return closed() ? ending_answer<Status>() : op();
    if (!post(std::move(op))) return ending_answer<Status>();
    return {};
  }

  // Queues `op` for the main thread even when called there; its result, if
  // any, is dropped, and so is `op` once closed. Any thread.
  template <class F>
  void post_back(F op) {
    (void)post(std::move(op));
  }

 private:
  // Shared with the calls in flight, which may outlive nothing of the
  // application but this.
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    bool closed = false;
  };

  // Queues `op`; false (and `op` dropped) once closed.
  template <class F>
  bool post(F op) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    // Under the lock: close() cannot take the target away meanwhile.
    queue([op = std::move(op)]() mutable { (void)op(); });
    return true;
  }
  void queue(std::function<void()> op);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  QObject* target_ = nullptr;
  std::thread::id main_;
};

}  // namespace mirelkin::host::qt
