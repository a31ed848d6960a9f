// Worker threads shared by the large operations of the matrix library (the
// matrix product, the text of large matrices).
//
// No thread exists until the first operation that asks for helpers; the
// threads then stay, awake for a moment after each job and then asleep until
// the next one, so a solve of hundreds of steps starts them once and its
// steps seldom wait for a thread to wake. A small run never starts any.
//
//   parallel::WorkerPool::shared().run(8, 4, [&](unsigned part) { doPart(part); });
//
// runs doPart(0) on the calling thread and doPart(1) ... doPart(7) on it and
// on up to three workers, each part once, whichever thread is free first,
// and returns when all eight have returned.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>

#include "parallel/settings.h"

namespace parallel {

// What the pool needs of the system (workers_posix.cpp, workers_win.cpp).
namespace platform {
// Calls start(context) so that the threads it starts take none of the
// signals meant for the program's own thread (POSIX); a plain call where
// there are none.
void startThreadsQuietly(void (*start)(void*), void* context);
// Processors this process may run on (fewer than the machine has when it is
// bound to some of them); 0 when the system does not say.
unsigned allowedProcessors();
// Processors' worth of time a CPU quota grants the process (a cgroup's on
// Linux, a job object's rate limit on Windows), rounded up; 0 when none is
// set.
unsigned quotaProcessors();
// Sleeps while `word` holds `old`; may also return early. A thread that
// changes the word then calls wake() for it.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t old);
void wake(std::atomic<std::uint32_t>& word, bool all);
}  // namespace platform

class WorkerPool {
 public:
  // Most threads the pool starts, and most parts of one run.
  static constexpr unsigned kMaxThreads = 63;
  static constexpr unsigned kMaxParts = 0xFFFF;

  // The process's pool. Never destroyed: its threads sleep until the
  // process ends, and nothing waits for them at exit.
  static WorkerPool& shared() {
    static WorkerPool* const pool = new WorkerPool;
    return *pool;
  }

  // Calls task(part) once for every part in [0, parts): part 0 on this
  // thread, the others on this thread and up to `threads` - 1 workers, each
  // taken by whichever is free first. When the pool is already in use (a run
  // from inside a task, or from another thread), or there are more than
  // kMaxParts parts, every part runs here, in order. Returns when all have
  // returned.
  template <class Task>
  void run(unsigned parts, unsigned threads, Task&& task) {
    if (parts <= 1 || threads <= 1 || parts > kMaxParts ||
        busy_.exchange(true, std::memory_order_acquire)) {
      for (unsigned part = 0; part < parts; ++part) task(part);
      return;
    }
    using Fn = std::remove_reference_t<Task>;
    call_ = [](void* context, unsigned part) { (*static_cast<Fn*>(context))(part); };
    context_ = const_cast<void*>(static_cast<const void*>(std::addressof(task)));
    startThreads(std::min(parts, threads) - 1);
    const std::uint32_t generation = ++generation_;
    finished_.store(0, std::memory_order_relaxed);
    seats_.store(std::uint64_t{generation} << 32 | (threads - 1), std::memory_order_relaxed);
    ticket_.store(Ticket::make(generation, parts, 1), std::memory_order_release);
    wake_.store(generation, std::memory_order_release);
    platform::wake(wake_, true);

    task(0);
    takeParts(generation);
    awaitValue(finished_, [&](std::uint32_t done) { return done == parts - 1; });
    busy_.store(false, std::memory_order_release);
  }

  // Threads started so far.
  unsigned threads() const { return threads_.load(); }

 private:
  // The job's generation, its number of parts and the next part nobody has
  // taken, in one word: a part is taken by one compare-and-swap, and never
  // from a job other than the one the taker saw.
  struct Ticket {
    static std::uint64_t make(std::uint32_t generation, unsigned parts, unsigned next) {
      return std::uint64_t{generation} << 32 | std::uint64_t{parts} << 16 | next;
    }
    static std::uint32_t generation(std::uint64_t t) { return static_cast<std::uint32_t>(t >> 32); }
    static unsigned parts(std::uint64_t t) { return static_cast<unsigned>(t >> 16) & 0xFFFF; }
    static unsigned next(std::uint64_t t) { return static_cast<unsigned>(t) & 0xFFFF; }
  };

  WorkerPool() = default;

  // How long a thread watches for what it waits for before it sleeps: the
  // steps of a solve post their products tens of microseconds apart, and a
  // sleeping thread takes longer than that to wake.
  static constexpr std::chrono::microseconds kWatchTime{200};

  // Waits until done(value) holds for the value of `a` and returns that
  // value: watches `a` for up to kWatchTime, then sleeps on it.
  template <class Done>
  static std::uint32_t awaitValue(std::atomic<std::uint32_t>& a, Done done) {
    const auto until = std::chrono::steady_clock::now() + kWatchTime;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        const std::uint32_t now = a.load(std::memory_order_acquire);
        if (done(now)) return now;
        pause();
      }
      if (std::chrono::steady_clock::now() >= until) break;
    }
    for (;;) {
      const std::uint32_t now = a.load(std::memory_order_acquire);
      if (done(now)) return now;
      platform::sleepWhile(a, now);
    }
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  // Starts threads up to `wanted` (at most kMaxThreads); busy_ is set. They
  // start with every signal blocked, so that signals keep going to the
  // program's own thread as before there were workers.
  void startThreads(unsigned wanted) {
    if (wanted > kMaxThreads) wanted = kMaxThreads;
    struct Start {
      WorkerPool* pool;
      unsigned have, wanted;
    } start{this, threads_.load(), wanted};
    if (start.have >= wanted) return;
    platform::startThreadsQuietly(
        [](void* context) {
          Start& s = *static_cast<Start*>(context);
          for (; s.have < s.wanted; ++s.have) {
            try {
              std::thread(&WorkerPool::serve, s.pool, s.pool->wake_.load()).detach();
            } catch (...) {
              break;  // the parts are shared among the threads there are
            }
          }
        },
        &start);
    threads_.store(start.have);
  }

  // A worker: waits until a job is posted, helps with it if it has a seat,
  // waits again. `seen` is the generation before the job the thread was
  // started for, so that a new thread takes part in that job too.
  void serve(std::uint32_t seen) {
    for (;;) {
      seen = awaitValue(wake_, [&](std::uint32_t now) { return now != seen; });
      if (takeSeat(seen)) takeParts(seen);
    }
  }

  // One of the seats of job `generation`; false when they are all taken or
  // a later job has been posted.
  bool takeSeat(std::uint32_t generation) {
    std::uint64_t s = seats_.load(std::memory_order_acquire);
    while (static_cast<std::uint32_t>(s >> 32) == generation && (s & 0xFFFFFFFF) > 0)
      if (seats_.compare_exchange_weak(s, s - 1, std::memory_order_acquire,
                                       std::memory_order_acquire))
        return true;
    return false;
  }

  // Runs parts of job `generation` until none is left. The job's task stays
  // valid while one of its parts is unfinished: its caller waits for them.
  void takeParts(std::uint32_t generation) {
    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    while (Ticket::generation(t) == generation && Ticket::next(t) < Ticket::parts(t)) {
      if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acquire,
                                         std::memory_order_acquire))
        continue;
      call_(context_, Ticket::next(t));
      if (finished_.fetch_add(1, std::memory_order_release) + 1 == Ticket::parts(t) - 1)
        platform::wake(finished_, false);
      t = ticket_.load(std::memory_order_acquire);
    }
  }

  std::atomic<bool> busy_{false};  // set by the one run in progress
  std::uint32_t generation_ = 0;   // of the last job; written while busy_ is set
  std::atomic<unsigned> threads_{0};
  // The job. call_ and context_ are written before its ticket is published
  // and read only by a thread that took a part of it.
  void (*call_)(void*, unsigned) = nullptr;
  void* context_ = nullptr;
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<std::uint32_t> wake_{0};      // generation of the last job posted
  std::atomic<std::uint64_t> seats_{0};     // its generation, workers that may still join
  std::atomic<std::uint32_t> finished_{0};  // its parts 1 ... parts - 1 returned
};

// Processors this process may run on, else the machine's count; fewer when
// a CPU quota grants less time than that.
inline unsigned usableProcessors() {
  unsigned n = platform::allowedProcessors();
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  const unsigned quota = platform::quotaProcessors();
  return quota > 0 ? std::min(n, quota) : n;
}

// Parts of a parallel job for each of its threads: the threads take the parts one
// by one, so that a thread that starts late or runs slowly (the machine may
// be busy with other work) leaves its share to the others.
inline constexpr unsigned kPartsPerWorker = 8;

// Copies of blocks below this many elements stay on the calling thread.
inline constexpr std::size_t kParallelCopyElements = std::size_t{1} << 18;

// Calls rows(first, last) over the rows [0, count) of a block `width`
// elements wide: in parts on the shared pool when the block is large (fresh
// storage then takes its first touch on several threads), else once here.
template <class Rows>
void forRowParts(std::size_t count, std::size_t width, Rows&& rows) {
  unsigned workers = count * width < kParallelCopyElements ? 1 : parallelThreads();
  if (workers > count) workers = static_cast<unsigned>(count);
  if (workers <= 1) {
    rows(std::size_t{0}, count);
    return;
  }
  const unsigned parts =
      static_cast<unsigned>(std::min<std::size_t>(std::size_t{workers} * kPartsPerWorker, count));
  WorkerPool::shared().run(parts, workers,
                           [&](unsigned k) { rows(count * k / parts, count * (k + 1) / parts); });
}

}  // namespace parallel
