#include "host/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mirelkin::host {

// Owned jointly by the pool and its workers, so that tearing the pool down
// (also on a start-up failure, while every worker waits) never has to wait
// for a worker and no worker ever touches a destroyed queue.
struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
};

TaskPool::TaskPool(int workers) : shared_(std::make_shared<Shared>()) {
  if (workers < 1) workers = 1;
  for (int i = 0; i < workers; ++i) {
    std::thread([shared = shared_] { work(shared); }).detach();
  }
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->tasks);
  }
  shared_->ready.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;  // `task` goes once the lock is released
    shared_->tasks.push_back(std::move(task));
  }
  shared_->ready.notify_one();
}

void TaskPool::work(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(shared->mutex);
      shared->ready.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
      if (shared->stopping) return;
      task = std::move(shared->tasks.front());
      shared->tasks.pop_front();
    }
    task();
  }
}

}  // namespace mirelkin::host
