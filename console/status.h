// A status line for work that runs long, on a terminal only: it appears on
// the cursor's line once the work has taken about half a second, is
// rewritten a few times a second and is erased without a trace, so that the
// screen afterwards is the one the work would have left without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace console {

class StatusLine {
 public:
  // Starts the clock: a timer thread, and only when console::start() found
  // standard output to be a terminal. Otherwise the line never shows.
  // The work then calls show() whenever due() says so.
  StatusLine();
  // For work that cannot stop to call show() (a read inside the matrix
  // library): the timer thread writes the line itself, from what `text`
  // returns (called on that thread; code page 866; empty: no line yet).
  // Nothing else may write to the screen until the line is gone.
  explicit StatusLine(std::function<std::string()> text);
  // Stops the timer and erases the line if it is shown.
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether it is time to show the line: after about half a second of work,
  // then about four times a second until the next show(). One relaxed load,
  // cheap enough for every step of a loop; the timer thread sets it.
  bool due() const { return due_.load(std::memory_order_relaxed); }

  // Replaces the line with `text` (code page 866, no line end), cut to the
  // terminal's width so that it never wraps.
  void show(std::string_view text);

  // Takes the line away: carriage return and erase-line, leaving the cursor
  // where the line began. Does nothing when no line is shown. With a `text`
  // function, stop() first.
  void erase();

  // Stops the timer thread; nothing is shown after it.
  void stop();

 private:
  void tick();
  static std::string fitted(std::string_view text);

  std::atomic<bool> due_{false};
  std::function<std::string()> text_;
  bool shown_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread timer_;
};

}  // namespace console
