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
  // Never waits: the workers are told to stop and end on their own once
  // their current task returns; tasks not yet started are dropped. A task
  // still running keeps what it captured alive, never the pool.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; a free worker runs it. Tasks start in the order they
  // were spawned. Any thread.
  void spawn(std::function<void()> task);

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace mirelkin::host
