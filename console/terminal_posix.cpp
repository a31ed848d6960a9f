#include "console/terminal_posix.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "files/files.h"

namespace console {

namespace {

// Everything a signal handler reads is set before the handlers exist; only
// g_inRaw changes later.
int g_fd = -1;
termios g_saved;
termios g_raw;
volatile sig_atomic_t g_inRaw = 0;
volatile sig_atomic_t g_waiting = 0;
void (*g_resumed)(bool) = nullptr;
struct sigaction g_stopAction;

// tcsetattr is async-signal-safe; TCSANOW keeps what the user typed ahead.
void restoreIfRaw() {
  if (g_inRaw) tcsetattr(g_fd, TCSANOW, &g_saved);
}

void restoreAtExit() { restoreIfRaw(); }

// Every signal that ends the program: put the terminal back and remove a
// report not yet in place, then die of the signal (with a core where it
// makes one).
void onTerminate(int sig) {
  const int saved_errno = errno;
  restoreIfRaw();
  files::removeUnfinishedFiles();
  errno = saved_errno;
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns and unblocks it
}

// The signals whose default action ends the process, SIGKILL aside (it
// cannot be caught), SIGPIPE (survivePipeLoss) and SIGXFSZ (ignored: a file
// size limit fails the write instead).
constexpr int kEndingSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU,   SIGABRT, SIGBUS, SIGSEGV, SIGILL,  SIGFPE,  SIGTRAP, SIGSYS,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// A stack of its own for the handlers: a fault from a stack that ran out
// must still restore the terminal and remove the report.
alignas(16) char g_signalStack[1 << 16];

// SIGPIPE: the terminal is put back; the write then fails with EPIPE.
void onBrokenPipe(int) {
  int saved_errno = errno;
  restoreIfRaw();
  errno = saved_errno;
}

// SIGTSTP (Ctrl+Z): the shell gets the terminal in its own modes while we
// are stopped; raw mode comes back on resume.
void onStop(int) {
  int saved_errno = errno;
  restoreIfRaw();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigaction(SIGTSTP, &g_stopAction, nullptr);
  if (g_inRaw) tcsetattr(g_fd, TCSANOW, &g_raw);
  errno = saved_errno;
}

// SIGCONT after a stop we did not see coming (SIGSTOP): back to raw mode if
// a key was being read.
// Either way the screen is drawn again: the shell wrote over it meanwhile.
void onContinue(int) {
  int saved_errno = errno;
  if (g_inRaw) tcsetattr(g_fd, TCSANOW, &g_raw);
  if (g_resumed != nullptr) g_resumed(g_waiting != 0);
  errno = saved_errno;
}

// Installs `handler` unless the signal was ignored when we started (nohup,
// a shell without job control): that choice is the caller's.
void handle(int sig, void (*handler)(int), struct sigaction* installed = nullptr) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_ONSTACK;  // a key read goes on after a stop
  if (installed != nullptr) *installed = action;
  sigaction(sig, &action, nullptr);
}

}  // namespace

bool takeTerminal(int fd) {
  if (g_fd >= 0) return true;
  if (!isatty(fd) || tcgetattr(fd, &g_saved) != 0) return false;
  g_raw = g_saved;
  // Keys one by one without Enter, and not echoed.
  g_raw.c_lflag &= ~(ICANON | ECHO);
  // Ctrl+V is a key, not "take the next byte literally".
  g_raw.c_lflag &= ~IEXTEN;
  // Enter is 13 as on the PC keyboard; nothing rewrites CR or LF.
  g_raw.c_iflag &= ~(ICRNL | INLCR | IGNCR);
  // Ctrl+S and Ctrl+Q are keys, not flow control.
  g_raw.c_iflag &= ~IXON;
  // A read returns as soon as one byte is there.
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;
  // ISIG stays on: Ctrl+C, Ctrl+\ and Ctrl+Z still send their signals.
  g_fd = fd;

  std::atexit(restoreAtExit);
  handle(SIGTSTP, onStop, &g_stopAction);
  handle(SIGCONT, onContinue);
  return true;
}

void catchEndingSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  stack_t alternate{};
  alternate.ss_sp = g_signalStack;
  alternate.ss_size = sizeof g_signalStack;
  sigaltstack(&alternate, nullptr);
  for (int sig : kEndingSignals) handle(sig, onTerminate);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, onTerminate);
}

void whenResumed(void (*resumed)(bool waiting)) {
  g_resumed = resumed;
  if (g_fd < 0) handle(SIGCONT, onContinue);  // takeTerminal did not install it
}

InputWait::InputWait() { g_waiting = 1; }

InputWait::~InputWait() { g_waiting = 0; }

// SIGPIPE was ignored when the program started: its parent takes EPIPE.
bool g_pipeSignalIgnored = false;

void survivePipeLoss() {
  struct sigaction inherited {};
  if (sigaction(SIGPIPE, nullptr, &inherited) == 0)
    g_pipeSignalIgnored = inherited.sa_handler == SIG_IGN;
  handle(SIGPIPE, onBrokenPipe);
}

void endByPipeSignal() {
  if (g_pipeSignalIgnored) return;
  restoreIfRaw();
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
}

LineModes lineModes() {
  if (g_fd < 0)
    return {true, true, true, false, true, false, false, true, true, 0x7F, 0x15, 0x04, 0x17};
  const tcflag_t l = g_saved.c_lflag, i = g_saved.c_iflag;
  auto special = [](cc_t c) { return c == _POSIX_VDISABLE ? static_cast<unsigned char>(0) : c; };
  return {(l & ECHO) != 0,
          (l & ECHOE) != 0,
          (l & ECHOCTL) != 0,
          (l & ECHONL) != 0,
          (i & ICRNL) != 0,
          (i & IGNCR) != 0,
          (i & INLCR) != 0,
#ifdef IUTF8
          (i & IUTF8) != 0,
#else
          false,
#endif
          (l & IEXTEN) != 0,
          special(g_saved.c_cc[VERASE]),
          special(g_saved.c_cc[VKILL]),
          special(g_saved.c_cc[VEOF]),
          special(g_saved.c_cc[VWERASE])};
}

RawMode::RawMode() {
  if (g_fd < 0) return;
  g_inRaw = 1;  // set first: a signal from here on restores the modes
  tcsetattr(g_fd, TCSANOW, &g_raw);
}

RawMode::~RawMode() {
  if (g_fd < 0) return;
  tcsetattr(g_fd, TCSANOW, &g_saved);
  g_inRaw = 0;
}

}  // namespace console
