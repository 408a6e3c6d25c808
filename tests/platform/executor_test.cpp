// The process's threads: every task runs once, on a worker or on the thread
// that waits for it, whether threads can be started or not.
#include "platform/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwell::platform {
namespace {

// A machine that gives no thread: each start is refused as std::thread
// refuses it, and counted.
struct RefusedStarts {
  std::atomic<int> asked{0};
  Executor::ThreadStart Start() {
    // The function keeps a pointer to this object, so the RefusedStarts must outlive the executor;
    // the tests declare it first for that reason.
    return [this](std::function<void()>) -> std::thread {
      ++asked;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
  }
};

TEST(Executor, WithoutThreadsATaskRunsOnTheThreadThatWaits) {
  RefusedStarts starts;
  Executor executor(4, starts.Start());
  std::thread::id ranOn;
  Executor::Pending pending = executor.Beside([&] { ranOn = std::this_thread::get_id(); });
  pending.Wait();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Shows that the executor did ask for a thread and was refused, rather than never trying.
  EXPECT_GT(starts.asked.load(), 0);
}

TEST(Executor, WithoutThreadsEveryTaskOfAStepRunsOnTheCaller) {
  RefusedStarts starts;
  Executor executor(4, starts.Start());
  // A default id belongs to no thread, so a task that was skipped fails the comparison as well.
  std::vector<std::thread::id> ranOn(16);
  executor.ForEach(ranOn.size(), 4, [&](size_t k) { ranOn[k] = std::this_thread::get_id(); });
  for (const std::thread::id id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

// Beside() accepts a task even when no thread can start, but BesideIfFree() returns nothing and
// leaves the task unrun, so the caller still has the work to do.
TEST(Executor, WithoutThreadsNothingIsPromisedAFreeWorker) {
  RefusedStarts starts;
  Executor executor(4, starts.Start());
  bool ran = false;
  EXPECT_FALSE(executor.BesideIfFree([&] { ran = true; }).has_value());
  EXPECT_FALSE(ran);
}

TEST(Executor, AFreeWorkerTakesATaskOffTheCaller) {
  Executor executor(1);
  // A promise, so that the get() below blocks until the task has run. Wait() has not been called
  // by then, so the caller cannot have run it.
  std::promise<std::thread::id> ranOn;
  std::optional<Executor::Pending> pending =
      executor.BesideIfFree([&] { ranOn.set_value(std::this_thread::get_id()); });
  ASSERT_TRUE(pending.has_value());
  // Seen before waiting: the worker ran it.
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
  pending->Wait();
}

// Each task's share of a sum that depends on which task did what.
std::vector<uint64_t> Shares(Executor& executor, size_t hands) {
  std::vector<uint64_t> shares(1000);
  executor.ForEach(shares.size(), hands, [&](size_t k) {
    // The result depends on k alone, and each task writes just its own slot, so no lock is needed.
    // The unsigned arithmetic wraps by definition, which makes the values equal on any thread.
    uint64_t x = k + 1;
    for (int i = 0; i < 1000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    shares[k] = x;
  });
  return shares;
}

TEST(Executor, OneHandAndManyGiveTheSameResults) {
  Executor one(1);
  Executor many(8);
  const std::vector<uint64_t> alone = Shares(one, 1);
  EXPECT_EQ(Shares(many, 8), alone);
  EXPECT_EQ(Shares(many, 3), alone);
  RefusedStarts starts;
  Executor none(8, starts.Start());
  EXPECT_EQ(Shares(none, 8), alone);
}

TEST(Executor, EveryTaskOfAStepRunsExactlyOnce) {
  Executor executor(6);
  // A lost task would leave a 0 and a repeated one a 2; the counters are atomic so that two
  // workers running the same task would both be counted.
  std::vector<std::atomic<int>> runs(5000);
  executor.ForEach(runs.size(), 6, [&](size_t k) { ++runs[k]; });
  for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
}

// The one worker waits for the caller, which waits for a second task.
TEST(Executor, ATaskNoWorkerCanTakeRunsOnTheCallerInsteadOfWaiting) {
  Executor executor(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> begun;
  Executor::Pending blocker = executor.Beside([&] {
    begun.set_value();
    released.wait();
  });
  // The worker must be inside the blocker before the second task is handed over, or it might take
  // that one first.
  begun.get_future().wait();
  std::thread::id ranOn;
  Executor::Pending second = executor.Beside([&] { ranOn = std::this_thread::get_id(); });
  // If Wait() merely waited, this would deadlock: the worker is held until release is set, which
  // happens further down on this same thread.
  second.Wait();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  release.set_value();
  blocker.Wait();
}

TEST(Executor, APendingTaskLeftWithoutAWaitStillRunsOnce) {
  RefusedStarts starts;
  Executor executor(2, starts.Start());
  int runs = 0;
  {
    // Nothing waits for this one, so leaving the scope has to run it.
    Executor::Pending dropped = executor.Beside([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  Executor::Pending moved = executor.Beside([&] { ++runs; });
  // Assigning over a pending task finishes the old one first, which takes runs from 1 to 2. The
  // new task is still unrun and adds its 10 at Wait().
  moved = executor.Beside([&] { runs += 10; });
  EXPECT_EQ(runs, 2);
  moved.Wait();
  EXPECT_EQ(runs, 12);
}

TEST(Executor, AStepInsideATaskOfTheSamePoolEnds) {
  Executor executor(2);
  std::atomic<int> inner{0};
  // Four outer tasks of eight inner ones make 32. The outer tasks can occupy both workers, so an
  // inner step that only waited for a free worker would never end.
  executor.ForEach(4, 4, [&](size_t) { executor.ForEach(8, 4, [&](size_t) { ++inner; }); });
  EXPECT_EQ(inner.load(), 32);
}

TEST(Executor, WaitHandsOnWhatTheTaskThrew) {
  Executor executor(1);
  Executor::Pending pending = executor.Beside([] { throw std::runtime_error("lost"); });
  EXPECT_THROW(pending.Wait(), std::runtime_error);
}

TEST(Executor, AStepHandsOnWhatATaskThrewAfterEveryTaskRan) {
  Executor executor(4);
  std::atomic<int> runs{0};
  EXPECT_THROW(executor.ForEach(64, 4,
                                [&](size_t k) {
                                  // Counted before the throw, so the failing task is included in
                                  // the 64.
                                  ++runs;
                                  if (k == 5) throw std::runtime_error("lost");
                                }),
               std::runtime_error);
  EXPECT_EQ(runs.load(), 64);
}

TEST(Executor, TimedWaitRunsATaskNoWorkerBegan) {
  RefusedStarts starts;
  Executor executor(1, starts.Start());
  bool ran = false;
  Executor::Pending pending = executor.Beside([&] { ran = true; });
  // Even a limit of zero lets the waiting thread run the whole task, and the result is true
  // because the task has finished.
  EXPECT_TRUE(pending.WaitFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(ran);
}

TEST(Executor, ThePoolIsSizedByTheCoresTheProcessMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // The affinity mask counts the cores this process may run on, which can be fewer than the
  // machine has. With 4 allowed, the shared pool has 8 workers.
  EXPECT_EQ(UsableCores(), static_cast<size_t>(CPU_COUNT(&allowed)));
  EXPECT_EQ(Executor::Shared().Workers(), 2 * UsableCores());
}

}  // namespace
}  // namespace tarnwell::platform
