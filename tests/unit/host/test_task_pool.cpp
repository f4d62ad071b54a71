#include "host/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelkin::host {
namespace {

using namespace std::chrono_literals;

// Runs `fn` on a thread of its own and says whether it returned within
// `limit`; a hang fails the test instead of stopping it. The thread is left
// behind when it hangs.
bool returns_within(std::chrono::milliseconds limit, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return future.wait_for(limit) == std::future_status::ready;
}

TEST(TaskPool, OneWorkerRunsTasksInTheOrderSpawnedOffTheCaller) {
  TaskPool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> ran;
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> off_caller = true;
  for (int i = 0; i < 50; ++i) {
    pool.spawn([&, i] {
      if (std::this_thread::get_id() == caller) off_caller = false;
      std::lock_guard lock(mutex);
      ran.push_back(i);
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ran.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_TRUE(off_caller);
}

TEST(TaskPool, TeardownNeverWaits) {
  // Idle workers waiting for work, as after a start-up failure.
  EXPECT_TRUE(returns_within(5s, [] {
    TaskPool pool(4);
    std::this_thread::sleep_for(20ms);
  }));
  // A worker inside a long task, and tasks still queued behind it: the pool
  // goes at once, the task finishes on its own and the queued ones never run.
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(returns_within(5s, [&] {
    TaskPool pool(1);
    pool.spawn([started, gate = release->get_future().share()] {
      started->set_value();
      gate.wait();
    });
    pool.spawn([later_ran] { *later_ran = true; });
    started->get_future().wait();
  }));
  release->set_value();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(*later_ran);
}

// Spawns a task on the pool when it goes without having run, as what a
// dropped task holds (a responder, say) may hand something on as it goes.
class SpawnsWhenDropped {
 public:
  SpawnsWhenDropped(TaskPool* pool, std::shared_ptr<std::atomic<int>> dropped)
      : pool_(pool), dropped_(std::move(dropped)) {}
  SpawnsWhenDropped(const SpawnsWhenDropped&) = delete;
  SpawnsWhenDropped& operator=(const SpawnsWhenDropped&) = delete;
  ~SpawnsWhenDropped() {
    if (!pool_) return;
    ++*dropped_;
    pool_->spawn([] {});
  }
  void ran() { pool_ = nullptr; }

 private:
  TaskPool* pool_;
  std::shared_ptr<std::atomic<int>> dropped_;
};

TEST(TaskPool, StoppedPoolRunsNothingMoreAndDroppedTasksMayStillSpawn) {
  struct Row {
    const char* name;
    bool by_destruction;  // the pool stopped by going away rather than by stop()
  };
  for (const Row row : {Row{"stop", false}, Row{"destruction", true}}) {
    SCOPED_TRACE(row.name);
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto later_ran = std::make_shared<std::atomic<int>>(0);
    auto dropped = std::make_shared<std::atomic<int>>(0);
    auto pool = std::make_unique<TaskPool>(1);
    TaskPool* raw = pool.get();
    pool->spawn([started, gate = release->get_future().share()] {
      started->set_value();
      gate.wait();
    });
    started->get_future().wait();
    for (int i = 0; i < 3; ++i) {
      pool->spawn([later_ran, guard = std::make_shared<SpawnsWhenDropped>(raw, dropped)] {
        guard->ran();
        ++*later_ran;
      });
    }
    // Dropping the queued tasks must not wait for the task that runs, nor
    // for a lock of the pool that their destruction asks for again.
    EXPECT_TRUE(returns_within(5s, [&] {
      if (row.by_destruction) {
        pool.reset();
      } else {
        pool->stop();
        pool->stop();
      }
    }));
    // Destroyed without having run, so none of them ever runs.
    EXPECT_EQ(*dropped, 3);
    if (pool) {
      // A task spawned on a stopped pool is gone when spawn returns.
      auto held = std::make_shared<int>(0);
      pool->spawn([held] { ++*held; });
      EXPECT_EQ(held.use_count(), 1);
    }
    release->set_value();
    EXPECT_EQ(*later_ran, 0);
  }
}

}  // namespace
}  // namespace mirelkin::host
