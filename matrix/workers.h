// Worker threads shared by the large operations of the matrix library (the
// matrix product, the text of large matrices).
//
// No thread exists until the first operation that asks for helpers; the
// threads then stay and wait for the next one, so a solve of hundreds of
// steps starts them once. A small run never starts any.
//
//   tmatrix::WorkerPool::shared().run(4, [&](unsigned part) { doPart(part); });
//
// runs doPart(0) on the calling thread and doPart(1) ... doPart(3) on
// workers, and returns when all four have returned.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tmatrix {

class WorkerPool {
 public:
  // Most threads the pool starts; parts beyond them are shared out among
  // the threads there are.
  static constexpr unsigned kMaxThreads = 63;

  // The process's pool. Never destroyed: its threads sleep on a condition
  // variable until the process ends, and nothing waits for them at exit.
  static WorkerPool& shared() {
    static WorkerPool* const pool = new WorkerPool;
    return *pool;
  }

  // Calls task(part) once for every part in [0, parts): part 0 on this
  // thread, the others on workers. Parts that no worker takes (a thread that
  // could not be started, workers still busy) run on this thread after part
  // 0; when the pool is already in use (a run from inside a task, or from
  // another thread) every part runs here, in order. Returns when all have
  // returned.
  template <class Task>
  void run(unsigned parts, Task&& task) {
    using Fn = std::remove_reference_t<Task>;
    auto call = [](void* context, unsigned part) { (*static_cast<Fn*>(context))(part); };
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (parts <= 1 || !busy.owns_lock()) {
      for (unsigned part = 0; part < parts; ++part) task(part);
      return;
    }
    Job job{call, const_cast<void*>(static_cast<const void*>(std::addressof(task))), parts, 1, 0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      startThreads(parts - 1);
      job_ = &job;
      ++generation_;
    }
    wake_.notify_all();
    task(0);
    std::unique_lock<std::mutex> lock(mutex_);
    workOn(lock);
    done_.wait(lock, [&] { return job.finished == job.parts - 1; });
    job_ = nullptr;
  }

  // Threads started so far.
  unsigned threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  struct Job {
    void (*call)(void*, unsigned);
    void* context;
    unsigned parts;
    unsigned next;      // first part nobody has taken
    unsigned finished;  // parts 1 ... parts - 1 that have returned
  };

  WorkerPool() = default;

  // Starts threads up to `wanted` (at most kMaxThreads); mutex_ is held and
  // the job they are started for is not posted yet.
  // They start with every signal blocked, so that signals keep going to the
  // program's own thread as before there were workers.
  void startThreads(unsigned wanted) {
    if (wanted > kMaxThreads) wanted = kMaxThreads;
    if (threads_ >= wanted) return;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (; threads_ < wanted; ++threads_) {
      try {
        std::thread(&WorkerPool::serve, this, generation_).detach();
      } catch (...) {
        break;  // the parts are shared among the threads there are
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // A worker: sleeps until a job is posted, helps with it, sleeps again.
  // `seen` is the generation before the job the thread was started for, so
  // that a new thread takes part in that job too.
  void serve(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      workOn(lock);
    }
  }

  // Takes parts of the posted job one at a time until none is left; mutex_
  // is held on entry and exit, released while a part runs. The job stays
  // alive while a part of it is unfinished: its caller waits for them all.
  void workOn(std::unique_lock<std::mutex>& lock) {
    while (job_ != nullptr && job_->next < job_->parts) {
      Job& job = *job_;
      const unsigned part = job.next++;
      lock.unlock();
      job.call(job.context, part);
      lock.lock();
      if (++job.finished == job.parts - 1) done_.notify_one();
    }
  }

  std::mutex busy_;  // held by the one run in progress
  std::mutex mutex_;
  std::condition_variable wake_;  // a job was posted
  std::condition_variable done_;  // the last part of the job returned
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned threads_ = 0;
};

}  // namespace tmatrix
