// The console on a POSIX terminal, or on whatever standard input and output
// are when they are not one (pipes and files: the program is scriptable).
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/keyboard_posix.h"
#include "console/terminal_posix.h"
#include "encoding/charset.h"
#include "files/files.h"
#include "numtext/textstream.h"

namespace console {

namespace {

// What the screen holds since it was last cleared, as the terminal got it:
// written again when a stop or a resize may have spoilt it. Only the last
// part of a long screen is kept, which is all a terminal shows.
class ScreenRecord {
 public:
  void add(const char* p, std::size_t n) {
    if (!on_) return;
    if (n >= kKeep) {
      kept_.assign(p + (n - kKeep), kKeep);
      cut_ = true;
      return;
    }
    kept_.append(p, n);
    if (kept_.size() > 2 * kKeep) {
      kept_.erase(0, kept_.size() - kKeep);
      cut_ = true;
    }
  }
  void clear() {
    kept_.clear();
    cut_ = false;
  }
  // Passing lines are not kept.
  void pause(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }
  void enable() { on_ = true; }
  // Clears the screen and writes the record; only system calls, so that a
  // signal handler may call it while the program waits for input.
  void replay(int fd) const {
    static constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";
    files::writeAll(fd, kHomeAndClear, sizeof kHomeAndClear - 1);
    const char* p = kept_.data();
    std::size_t n = kept_.size();
    if (cut_) {  // from the first whole line on
      const void* lf = std::memchr(p, '\n', n);
      const std::size_t skip =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
      p += skip;
      n -= skip;
    }
    files::writeAll(fd, p, n);
  }

 private:
  static constexpr std::size_t kKeep = std::size_t{1} << 18;
  std::string kept_;
  bool cut_ = false;
  bool on_ = false;
  bool paused_ = false;
};

ScreenRecord g_screen;

// Sends bytes to the device and keeps them in the screen's record.
class RecordedSink {
 public:
  explicit RecordedSink(int fd) : device_(fd) {}
  bool write(const char* p, std::size_t n) {
    if (!g_screen.paused()) g_screen.add(p, n);
    return device_.write(p, n);
  }

 private:
  numtext::FdSink device_;
};

// Console output: code page 866 inside, UTF-8 on a UTF-8 console.
class ConsoleSink final : public numtext::ByteSink {
 public:
  ConsoleSink(int fd, bool utf8) : device_(fd), utf8_(utf8) {}

  // A descriptor the program was started without: every write fails as a
  // write to a closed descriptor does, though /dev/null holds its place.
  void startedClosed() { closed_ = true; }

  bool write(const char* p, std::size_t n) override {
    if (closed_) return refuse();
    if (!utf8_) return device_.write(p, n);
    // A long ASCII run (a matrix, say) reads the same in UTF-8 and goes out
    // as it is; mixed text is converted a chunk at a time.
    constexpr std::size_t kDirect = 1 << 12;
    constexpr std::size_t kChunk = 1 << 16;
    while (n > 0) {
      std::size_t take = encoding::asciiPrefix(p, n);
      if (take == n || take >= kDirect) {
        if (!device_.write(p, take)) return false;
      } else {
        take = std::min(kChunk, n);
        text_.clear();
        encoding::appendCp866AsUtf8(p, take, text_);
        if (!device_.write(text_.data(), text_.size())) return false;
      }
      p += take;
      n -= take;
    }
    return true;
  }

  // ASCII reads the same in code page 866 and in UTF-8.
  bool writeAsciiLines(const char* p, std::size_t n) override {
    return closed_ ? refuse() : device_.write(p, n);
  }

 private:
  static bool refuse() {
    errno = EBADF;
    return false;
  }

  RecordedSink device_;
  bool utf8_;
  bool closed_ = false;
  std::string text_;
};

volatile sig_atomic_t g_screenChanges = 0;

// The count of changes when the screen was last drawn whole.
volatile sig_atomic_t g_drawnAt = 0;

void onWindowChange(int) { g_screenChanges = g_screenChanges + 1; }

// After a stop: the shell's text took the screen. Drawn again at once when
// the program waits for input, else at its next key wait or passing line.
void onResume(bool waiting) {
  g_screenChanges = g_screenChanges + 1;
  if (!waiting) return;
  g_screen.replay(STDOUT_FILENO);
  g_drawnAt = g_screenChanges;
}

bool g_started = false;
bool g_utf8 = false;
bool g_outputTerminal = false;
bool g_outputClosed = false;  // a batch run's standard output started closed
bool g_terminal = false;      // standard input is a terminal, taken
Keyboard* g_keyboard = nullptr;
// Never destroyed: the standard streams use them up to their own end.
ConsoleSink* g_output = nullptr;
ConsoleSink* g_error = nullptr;

// A closed standard descriptor would be taken by the next file opened, and
// console text would land in result.txt; /dev/null holds its place instead.
// Returns whether standard output was closed.
bool occupyClosedStandardDescriptors() {
  bool output_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_closed = true;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
  return output_closed;
}

// The locale's name that decides the character type, as setlocale reads
// the variables: the first of LC_ALL, LC_CTYPE and LANG that is set and
// not empty.
const char* localeName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = std::getenv(variable);
    if (name != nullptr && *name != '\0') return name;
  }
  return "";
}

bool localeIsUtf8() {
  // A locale named but not generated on this machine (en_US.UTF-8 on a
  // minimal image) leaves the C locale: its name still says what the
  // user's terminal speaks.
  if (std::setlocale(LC_CTYPE, "") == nullptr) return encoding::localeNameIsUtf8(localeName());
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// What the menu and the batch mode start alike: the descriptors, the
// locale, the signals, the sinks; the menu takes the terminal besides.
void startCommon(bool menu) {
  g_started = true;
  const bool output_closed = occupyClosedStandardDescriptors();
  g_utf8 = localeIsUtf8();
  if (menu) {
    g_outputTerminal = isatty(STDOUT_FILENO) == 1;
    g_terminal = takeTerminal(STDIN_FILENO);
  }
  catchEndingSignals();
  survivePipeLoss();
  // A file size limit must not kill the program halfway through the report:
  // the write then fails like one to a full disk, and that is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  g_output = new ConsoleSink(STDOUT_FILENO, g_utf8);
  g_error = new ConsoleSink(STDERR_FILENO, g_utf8);
  // The menu's screen goes nowhere; a batch run's output is an error.
  if (output_closed && !menu) {
    g_output->startedClosed();
    g_outputClosed = true;
  }
  numtext::standardOutput().setSink(g_output);
}

}  // namespace

void start() {
  if (g_started) return;
  startCommon(true);
  // Never destroyed: the standard input uses it up to its own end.
  g_keyboard = new Keyboard(STDIN_FILENO, g_terminal, g_utf8);
  if (g_outputTerminal) {
    g_screen.enable();
    struct sigaction action {};
    action.sa_handler = onWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    whenResumed(onResume);
    g_keyboard->echoed = [](const char* p, std::size_t n) { g_screen.add(p, n); };
  }
  numtext::standardInput().setSource(&g_keyboard->lineSource());
}

void startBatch() {
  if (g_started) return;
  startCommon(false);
}

numtext::ByteSink& outputSink() { return *g_output; }
numtext::ByteSink& errorSink() { return *g_error; }

void writeError(std::string_view text) {
  numtext::FdSink(STDERR_FILENO).write(text.data(), text.size());
}

void endAsClosedPipe() { endByPipeSignal(); }

bool outputStartedClosed() { return g_outputClosed; }

bool outputIsTerminal() { return g_outputTerminal; }

std::size_t screenColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::size_t stackLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(limit.rlim_cur);
}

void clrscr() {
  numtext::TextOut& out = numtext::standardOutput();
  static constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";
  out.write(kHomeAndClear, sizeof kHomeAndClear - 1);
  out.flush();
  g_screen.clear();
  g_drawnAt = g_screenChanges;
}

void writePassing(const char* text, std::size_t n) {
  numtext::TextOut& out = numtext::standardOutput();
  out.flush();
  g_screen.pause(true);
  out.write(text, n);
  out.flush();
  g_screen.pause(false);
}

unsigned screenChanges() { return static_cast<unsigned>(g_screenChanges); }

void redrawScreen() {
  numtext::standardOutput().flush();
  if (!g_outputTerminal) return;
  g_drawnAt = g_screenChanges;
  g_screen.replay(STDOUT_FILENO);
}

int getch() {
  start();
  numtext::standardOutput().flush();  // what was written is seen before a key is awaited
  // A stop in the middle of a command left the shell's text on the screen.
  if (g_drawnAt != g_screenChanges && g_outputTerminal) redrawScreen();
  return g_keyboard->getKey();
}

bool inputEnded() { return g_keyboard == nullptr || g_keyboard->ended(); }

std::string toLocaleName(const std::string& cp866Name) {
  if (!g_utf8) return cp866Name;
  std::string name;
  encoding::appendCp866AsUtf8(cp866Name.data(), cp866Name.size(), name);
  return name;
}

}  // namespace console
