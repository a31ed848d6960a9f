#include "console/status.h"

#include <string>

#include "console/console.h"
#include "numtext/textstream.h"

namespace console {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kFirstShow{500};
constexpr milliseconds kInterval{250};
// The clock is read between these two spans apart.
constexpr milliseconds kFastestCheck{1};
constexpr milliseconds kSlowestCheck{20};
constexpr std::uint32_t kLongestInterval = std::uint32_t{1} << 24;

// Carriage return, then erase to the end of the line.
constexpr char kEraseLine[] = "\r\x1b[K";

}  // namespace

StatusLine::StatusLine() : active_(outputIsTerminal()), drawnAt_(screenChanges()) {
  if (!active_) return;
  lastCheck_ = Clock::now();
  nextShow_ = lastCheck_ + kFirstShow;
}

StatusLine::~StatusLine() { erase(); }

bool StatusLine::checkClock() {
  const Clock::time_point now = Clock::now();
  const Clock::duration since = now - lastCheck_;
  if (since < kFastestCheck && interval_ < kLongestInterval)
    interval_ *= 2;
  else if (since > kSlowestCheck && interval_ > 1)
    interval_ /= 2;
  lastCheck_ = now;
  countdown_ = interval_;
  return now >= nextShow_;
}

void StatusLine::show(std::string_view text) {
  if (!active_) return;
  // One column less than the screen has, so that the cursor never reaches
  // the last column and wraps; code page 866 has one byte a character.
  const std::size_t columns = screenColumns();
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  if (text.size() > room) text = text.substr(0, room);
  std::string line(kEraseLine);
  line.append(text);
  // A line drawn before a resize or a stop may now lie over several rows,
  // or under the shell's text: the screen is drawn again without it.
  if (screenChanges() != drawnAt_) {
    drawnAt_ = screenChanges();
    if (shown_) redrawScreen();
  }
  writePassing(line.data(), line.size());
  shown_ = true;
  nextShow_ = Clock::now() + kInterval;
}

void StatusLine::erase() {
  if (!shown_) return;
  shown_ = false;
  if (screenChanges() != drawnAt_) {
    redrawScreen();
    return;
  }
  writePassing(kEraseLine, sizeof kEraseLine - 1);
}

}  // namespace console
