#pragma once

// The carrier: one QObject on the main thread that is the target of
// everything other threads ask of the backend. Calls reach it through the
// main thread's one posted-event queue, so the calls of one thread run in
// the order they were made. The main thread itself never waits for a worker.

#include <optional>
#include <utility>

#include <QObject>
#include <QThread>

#include "host/app.h"

namespace mirelkin::host::qt {

class Carrier {
 public:
  // Made on the main thread once the application object exists.
  Carrier();
  ~Carrier();
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;

  // Drops every call still queued for the main thread (they would find the
  // application gone). Nothing may be carried afterwards. Main thread.
  void close();

  // Whether the calling thread is the main thread. Any thread.
  bool on_main() const { return QThread::currentThread() == target_->thread(); }

  // Runs `op` on the main thread and gives its answer; from another thread
  // the caller waits for it. Any thread.
  template <class F>
  auto run_and_wait(F op) -> decltype(op()) {
    if (on_main()) return op();
    std::optional<decltype(op())> answer;
    QMetaObject::invokeMethod(
        target_, [&] { answer.emplace(op()); }, Qt::BlockingQueuedConnection);
    return std::move(*answer);
  }

  // Runs `op` (which gives a Status) on the main thread: at once there, with
  // its outcome; from another thread queued behind everything that thread
  // asked before, reporting success. Any thread.
  template <class F>
  Status run_queued(F op) {
    if (on_main()) return op();
    post_back(std::move(op));
    return {};
  }

  // Queues `op` for the main thread even when called there; its result, if
  // any, is dropped. Any thread.
  template <class F>
  void post_back(F op) {
    QMetaObject::invokeMethod(
        target_, [op = std::move(op)]() mutable { (void)op(); }, Qt::QueuedConnection);
  }

 private:
  QObject* target_ = nullptr;
};

}  // namespace mirelkin::host::qt
