// The threads of the whole process: one pool, sized by the cores the process
// may run on, started as work first asks for them and kept for the next run,
// so that no run starts a thread per file or per block.
//
// Every task runs exactly once. One that no worker has begun when its caller
// waits for it runs on the caller's thread, so a machine that refuses new
// threads, or whose workers are all busy, makes a run slower, never stuck.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwell::platform {

// The cores this process may run on (taskset and cgroups narrow them), not
// all the machine has: more threads than cores only take turns.
size_t UsableCores();

class Executor {
 public:
  // Starts a thread running `body`; throws std::system_error where none can
  // be had, as std::thread does.
  using ThreadStart = std::function<std::thread(std::function<void()> body)>;

  // At most `workers` threads, started by `start`.
  explicit Executor(size_t workers, ThreadStart start = StartThread);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The process's pool: twice UsableCores() when first asked for.
  static Executor& Shared();

  static std::thread StartThread(std::function<void()> body);

  size_t Workers() const { return limit_; }

 private:
  struct Task;

 public:
  // A task handed to the pool. Waiting for it (its destructor waits too)
  // runs it here when no worker has begun it.
  class Pending {
   public:
    Pending() = default;
    Pending(Pending&&) noexcept = default;
    Pending& operator=(Pending&& other) noexcept;
    ~Pending();

    bool Valid() const { return task_ != nullptr; }
    // Returns once the task has run; rethrows what it threw.
    void Wait();
    // Waits up to `wait` for a task a worker has begun; true once it has
    // run. One no worker has begun runs here first.
    bool WaitFor(std::chrono::milliseconds wait);

   private:
    friend class Executor;
    explicit Pending(std::shared_ptr<Task> task) : task_(std::move(task)) {}
    // Waits as Wait does and hands back what the task threw.
    std::exception_ptr Join() noexcept;
    std::shared_ptr<Task> task_;
  };

  // `work` on a worker, or on the waiting thread.
  Pending Beside(std::function<void()> work);
  // `work` only where a worker can take it now: one that waits, or a new
  // one; nothing when none can be had.
  std::optional<Pending> BesideIfFree(std::function<void()> work);

  // task(0) ... task(tasks - 1), each once, on up to `hands` threads, the
  // caller's among them and workers that can take part now; returns once
  // every one has run, and rethrows the first one's exception.
  void ForEach(size_t tasks, size_t hands, const std::function<void(size_t)>& task);

 private:
  std::shared_ptr<Task> Queue(std::function<void()> work, bool onlyIfFree);
  // Under the lock: a worker waits for the task, or a new one was started.
  bool FindWorker();
  void Serve();

  const size_t limit_;
  const ThreadStart start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Task>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace tarnwell::platform
