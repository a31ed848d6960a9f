// A status line for work that runs long, on a terminal only: it appears on
// the cursor's line once the work has taken about half a second, is
// rewritten a few times a second and is erased without a trace, so that the
// screen afterwards is the one the work would have left without it.
//
// No thread and no timer: the work asks due() as often as it likes (every
// step of a loop), and due() reads the clock only every so many calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace console {

class StatusLine {
 public:
  // Starts the clock when console::start() found standard output to be a
  // terminal; otherwise the line never shows and due() is always false.
  StatusLine();
  // Erases the line if it is shown.
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether it is time to show the line: after about half a second of work,
  // then about four times a second. Most calls only count down; the clock
  // is read every `interval_` calls, the interval doubling while the calls
  // come faster than about a millisecond apart and halving when they come
  // slower than about twenty milliseconds apart.
  bool due() {
    if (!active_ || --countdown_ != 0) return false;
    return checkClock();
  }

  // Replaces the line with `text` (code page 866, no line end), cut to the
  // screen's width so that it never wraps.
  void show(std::string_view text);

  // Takes the line away: carriage return and erase-line, leaving the cursor
  // where the line began. Does nothing when no line is shown. After a
  // resize (which may have reflowed the line over several rows, or cut it)
  // or a stop, the screen is drawn again without it instead.
  void erase();

 private:
  using Clock = std::chrono::steady_clock;
  bool checkClock();

  bool active_ = false;
  bool shown_ = false;
  unsigned drawnAt_ = 0;  // console::screenChanges() when the line was drawn
  std::uint32_t interval_ = 1;
  std::uint32_t countdown_ = 1;
  Clock::time_point lastCheck_;
  Clock::time_point nextShow_;
};

}  // namespace console
