#include "platform/executor.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace tarnwell::platform {

size_t UsableCores() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max<size_t>(1, static_cast<size_t>(CPU_COUNT(&allowed)));
  }
#endif
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

// kQueued -> kRunning (on a worker or on the waiting thread) -> kDone.
struct Executor::Task {
  enum State { kQueued, kRunning, kDone };

  explicit Task(std::function<void()> body) : work(std::move(body)) {}

  // True when this thread took the task to run.
  bool Claim() {
    std::lock_guard lock(mutex);
    if (state != kQueued) return false;
    state = kRunning;
    return true;
  }

  void Run() {
    try {
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    work = nullptr;
    std::lock_guard lock(mutex);
    state = kDone;
    done.notify_all();
  }

  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable done;
  State state = kQueued;
  std::exception_ptr thrown;
};

Executor::Executor(size_t workers, ThreadStart start) : limit_(workers), start_(std::move(start)) {}

Executor::~Executor() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Never destroyed: a run the process ends in the middle of (exit from a
// signal's path) must not wait for its workers. Twice the cores: some tasks
// spend most of their time waiting (a read-ahead's worker, a meter's feed
// that hands each block on), and must not leave a step of work fewer hands
// than there are cores; the steps themselves take no more than the cores.
Executor& Executor::Shared() {
  static Executor* const shared = new Executor(2 * UsableCores());
  return *shared;
}

std::thread Executor::StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

Executor::Pending& Executor::Pending::operator=(Pending&& other) noexcept {
  if (this != &other) {
    Join();
    task_ = std::move(other.task_);
  }
  return *this;
}

Executor::Pending::~Pending() {
  Join();
}

std::exception_ptr Executor::Pending::Join() noexcept {
  if (!task_) return nullptr;
  if (task_->Claim()) task_->Run();
  std::unique_lock lock(task_->mutex);
  task_->done.wait(lock, [this] { return task_->state == Task::kDone; });
  lock.unlock();
  const std::exception_ptr thrown = task_->thrown;
  task_.reset();
  return thrown;
}

void Executor::Pending::Wait() {
  if (const std::exception_ptr thrown = Join()) std::rethrow_exception(thrown);
}

bool Executor::Pending::WaitFor(std::chrono::milliseconds wait) {
  if (!task_) return true;
  if (task_->Claim()) task_->Run();
  std::unique_lock lock(task_->mutex);
  return task_->done.wait_for(lock, wait, [this] { return task_->state == Task::kDone; });
}

Executor::Pending Executor::Beside(std::function<void()> work) {
  return Pending(Queue(std::move(work), false));
}

std::optional<Executor::Pending> Executor::BesideIfFree(std::function<void()> work) {
  std::shared_ptr<Task> task = Queue(std::move(work), true);
  if (!task) return std::nullopt;
  return Pending(std::move(task));
}

namespace {

// One ForEach, shared with its helpers: one that a worker begins after the
// step ended finds no task left and touches nothing but this.
struct Step {
  Step(size_t count, const std::function<void(size_t)>& work) : tasks(count), task(&work) {}

  // Takes tasks until none is left.
  void Work() {
    for (size_t k = next++; k < tasks; k = next++) {
      try {
        (*task)(k);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!thrown) thrown = std::current_exception();
      }
      if (done.fetch_add(1) + 1 == tasks) done.notify_all();
    }
  }

  const size_t tasks;
  const std::function<void(size_t)>* task;  // valid until every task is done
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex mutex;
  std::exception_ptr thrown;
};

}  // namespace

// The caller waits for the tasks, not for its helpers: a worker woken late
// (on a busy machine) would otherwise hold up every step it takes no part in.
void Executor::ForEach(size_t tasks, size_t hands, const std::function<void(size_t)>& task) {
  if (tasks == 0) return;
  const auto step = std::make_shared<Step>(tasks, task);
  for (size_t k = 1; k < std::min(hands, tasks); ++k) {
    if (!Queue([step] { step->Work(); }, true)) break;  // the caller's hand, then
  }
  step->Work();
  for (size_t done = step->done.load(); done < tasks; done = step->done.load()) {
    step->done.wait(done);
  }
  if (step->thrown) std::rethrow_exception(step->thrown);
}

std::shared_ptr<Executor::Task> Executor::Queue(std::function<void()> work, bool onlyIfFree) {
  auto task = std::make_shared<Task>(std::move(work));
  {
    std::lock_guard lock(mutex_);
    if (!FindWorker() && onlyIfFree) return nullptr;
    queue_.push_back(task);
  }
  wake_.notify_one();
  return task;
}

bool Executor::FindWorker() {
  if (idle_ > queue_.size()) return true;
  if (threads_.size() >= limit_) return false;
  try {
    threads_.push_back(start_([this] { Serve(); }));
  } catch (const std::system_error&) {
    return false;  // the waiting thread runs the task, then
  }
  return true;
}

void Executor::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    std::shared_ptr<Task> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (task->Claim()) task->Run();
    task.reset();
    lock.lock();
  }
}

}  // namespace tarnwell::platform
