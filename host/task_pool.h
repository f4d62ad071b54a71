#pragma once

// Detached tasks on a fixed set of worker threads: the async task run time
// behind App::spawn_task. Plain C++, no engine.

#include <functional>
#include <memory>

namespace mirelkin::host {

class TaskPool {
 public:
  // Starts `workers` threads (at least one). Any thread.
  explicit TaskPool(int workers);
  // Stops the pool as stop() does.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; a free worker runs it. Tasks start in the order they
  // were spawned. Once the pool is stopped, `task` is dropped at once
  // (destroyed on the calling thread, never run). Any thread.
  void spawn(std::function<void()> task);

  // Takes no more work, and never waits: tasks not yet started are dropped
  // (destroyed on the calling thread, without any lock of the pool held, so
  // that what they hold may still call spawn as it goes); the workers end
  // on their own once their current task returns. A task still running
  // keeps what it captured alive, never the pool. Any thread; more calls
  // do nothing.
  void stop();

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace mirelkin::host
