#include "console/keyboard_posix.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "console/keydecode.h"
#include "console/terminal_posix.h"
#include "files/files.h"

namespace console {

namespace {

constexpr int kEsc = 27;

// How long a lone Esc waits for the rest of an escape sequence. Terminals
// send a sequence in one write, so a short wait suffices; a person does not
// notice it.
constexpr int kEscapeWaitMs = 50;

constexpr std::size_t kReadChunk = 4096;

}  // namespace

Keyboard::Keyboard(int fd, bool terminal, bool utf8)
    : fd_(fd), terminal_(terminal), utf8_(utf8), lines_(*this) {}

bool Keyboard::fill(int timeoutMs) {
  if (ended_) return false;
  const InputWait waiting;
  if (timeoutMs >= 0) {
    pollfd ready{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&ready, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // POLLHUP and POLLERR fall through: the read below says what they mean.
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  std::size_t used = buffer_.size();
  buffer_.resize(used + kReadChunk);
  ssize_t got;
  for (;;) {
    got = ::read(fd_, buffer_.data() + used, kReadChunk);
    if (got >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // Left non-blocking by another program (the flags are shared and stay
    // as they are): waited for as a blocking read would, or not longer
    // than the caller asked.
    if (timeoutMs >= 0) {
      buffer_.resize(used);
      return false;
    }
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
  }
  buffer_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got <= 0) {
    // Ctrl+D on a line of a terminal ends that read; a terminal that went
    // away, or any other input, has ended.
    if (!(got == 0 && terminal_ && !hungUp())) ended_ = true;
    return false;
  }
  return true;
}

bool Keyboard::hungUp() const {
  pollfd state{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&state, 1, 0);
  while (r < 0 && errno == EINTR);
  return r < 0 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int Keyboard::getKey() {
  // The rest of a line a failed read left is not keys.
  lines_.finishDropping();
  if (pendingCode_ >= 0) {
    int code = pendingCode_;
    pendingCode_ = -1;
    return code;
  }
  if (!terminal_) {
    if (available() == 0 && !fill(-1)) return kEsc;
    int code = data()[0];
    consume(1);
    return code;
  }
  std::optional<RawMode> raw;  // entered only when the device is read
  bool moreMayFollow = true;
  for (;;) {
    if (available() == 0) {
      if (ended_) return kEsc;
      if (!raw) raw.emplace();
      if (!fill(-1)) return kEsc;
    }
    DecodeResult key = decodeKey(data(), available(), moreMayFollow && !ended_, utf8_);
    if (key.kind == DecodeResult::kNeedMore) {
      if (!raw) raw.emplace();
      moreMayFollow = fill(kEscapeWaitMs);
      continue;
    }
    consume(key.consumed);
    moreMayFollow = true;
    if (key.kind == DecodeResult::kDropped) continue;
    if (key.count == 2) pendingCode_ = key.codes[1];
    // Keys typed ahead are taken before the terminal leaves raw mode: the
    // terminal would hand them to the next line read unechoed, as a line.
    if (raw)
      while (fill(0)) {
      }
    return key.codes[0];
  }
}

bool Keyboard::takeLinePart(std::string& part, bool& lineOpen) {
  // On a terminal a line read starts with an empty buffer unless keys were
  // typed ahead of it.
  if (terminal_ && available() > 0) {
    if (!takeTypedAhead(part, lineOpen)) return false;
    if (!part.empty() || !lineOpen) return true;
  }
  while (available() == 0)
    if (!fill(-1)) return false;
  const char* begin = reinterpret_cast<const char*>(data());
  std::size_t n = available();
  const void* lf = std::memchr(begin, '\n', n);
  if (lf != nullptr) n = static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1;
  // What a terminal hands over is a whole line, one that Ctrl+D ended early
  // included; a pipe's bytes may stop anywhere in a line.
  lineOpen = lf == nullptr && !terminal_;
  // The terminal echoed the line it hands over: the screen now shows it.
  if (terminal_ && echoed != nullptr && lineModes().echo) echoed(begin, n);
  part.assign(begin, n);
  consume(n);
  return true;
}

bool Keyboard::takeTypedAhead(std::string& part, bool& lineOpen) {
  const LineModes modes = lineModes();
  part.clear();
  std::string echo;
  auto isControl = [](unsigned char c) { return (c < 32 && c != '\t' && c != '\n') || c == 127; };
  auto eraseOne = [&] {
    std::size_t n = 1;
    if (modes.utf8)
      while (n < part.size() && (static_cast<unsigned char>(part[part.size() - n]) & 0xC0) == 0x80)
        ++n;
    const unsigned char first = static_cast<unsigned char>(part[part.size() - n]);
    part.resize(part.size() - n);
    if (!modes.echo || !modes.echoErase) return;
    for (int columns = modes.echoControl && isControl(first) ? 2 : 1; columns > 0; --columns)
      echo += "\b \b";
  };
  bool ended = false, endOfInput = false;
  // The terminal never saw these bytes, so it could not take them back: a
  // line they do not end goes on in raw mode, edited here until it ends.
  std::optional<RawMode> raw;
  for (;;) {
    std::size_t i = 0;
    for (const std::size_t n = available(); i < n && !ended; ++i) {
      unsigned char c = data()[i];
      if (c == '\r') {
        if (modes.ignoreCr) continue;
        if (modes.crToNl) c = '\n';
      } else if (c == '\n' && modes.nlToCr) {
        c = '\r';
      }
      if (c == modes.erase && c != 0) {
        if (!part.empty()) eraseOne();
      } else if (c == modes.kill && c != 0) {
        while (!part.empty()) eraseOne();
      } else if (modes.extended && c == modes.wordErase && c != 0) {
        while (!part.empty() && part.back() == ' ') eraseOne();
        while (!part.empty() && part.back() != ' ') eraseOne();
      } else if (c == modes.end && c != 0) {
        ended = true;
        endOfInput = part.empty();
      } else {
        part += static_cast<char>(c);
        ended = c == '\n';
        if (modes.echo && modes.echoControl && isControl(c)) {
          echo += '^';
          echo += static_cast<char>(c == 127 ? '?' : c + 64);
        } else if (modes.echo || (ended && modes.echoNewline)) {
          echo += static_cast<char>(c);
        }
      }
    }
    consume(i);
    // The terminal's own echo goes to the terminal, as the device's would.
    if (echoed != nullptr && !echo.empty()) echoed(echo.data(), echo.size());
    files::writeAll(fd_, echo.data(), echo.size());
    echo.clear();
    if (ended) break;
    if (!raw) raw.emplace();
    if (!fill(-1)) {
      endOfInput = part.empty();
      break;
    }
  }
  lineOpen = false;
  return !endOfInput;
}

long Keyboard::LineSource::read(char* buf, long cap) {
  finishDropping();
  std::string part;
  for (;;) {
    if (handed_ < text_.size()) {
      const std::size_t n = std::min(text_.size() - handed_, static_cast<std::size_t>(cap));
      std::memcpy(buf, text_.data() + handed_, n);
      handed_ += n;
      return static_cast<long>(n);
    }
    text_.clear();
    handed_ = 0;
    bool open = false;
    const bool got = keyboard_.takeLinePart(part, open);
    lineOpen_ = got && open;
    if (keyboard_.utf8_) {
      decoder_.convert(part.data(), got ? part.size() : 0, text_, !got);
    } else if (got) {
      text_ = part;
    }
    if (!got && text_.empty()) return 0;
  }
}

void Keyboard::LineSource::dropRestOfLine() {
  if (lineOpen_ || handed_ < text_.size()) dropping_ = true;
}

void Keyboard::LineSource::finishDropping() {
  std::string part;
  while (dropping_) {
    const char* rest = text_.data() + handed_;
    const void* lf = std::memchr(rest, '\n', text_.size() - handed_);
    if (lf != nullptr) {
      handed_ = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
      dropping_ = false;
      return;
    }
    text_.clear();
    handed_ = 0;
    bool open = false;
    if (!lineOpen_ || !keyboard_.takeLinePart(part, open)) {
      dropping_ = false;
      lineOpen_ = false;
      return;
    }
    // The bytes are dropped unconverted: a character cut off by the line's
    // end goes with them.
    lineOpen_ = open;
    const bool endsLine = !part.empty() && part.back() == '\n';
    if (endsLine) {
      decoder_ = encoding::Utf8ToCp866('\0');
      dropping_ = false;
    }
  }
}

}  // namespace console
