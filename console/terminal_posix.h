// The terminal's modes: raw mode only while a key is read, and the saved
// modes put back on every way out (exit, fatal signals, suspend).
#pragma once

namespace console {

// Saves the modes of `fd` and installs the handlers that restore them (at
// exit, on SIGPIPE, SIGTSTP/SIGCONT, and in those of catchEndingSignals).
// Returns false, and changes nothing, when `fd` is not a terminal.
bool takeTerminal(int fd);

// Every signal whose default action ends the program still ends it so (with
// a core where it makes one), after the terminal's modes are restored and a
// file not yet in place is removed (files::). A signal ignored at
// start stays so.
void catchEndingSignals();

// How the terminal edits a line in its own modes (those takeTerminal saved;
// the usual ones when none were).
struct LineModes {
  bool echo, echoErase, echoControl, echoNewline;  // ECHO, ECHOE, ECHOCTL, ECHONL
  bool crToNl, ignoreCr, nlToCr, utf8, extended;   // ICRNL, IGNCR, INLCR, IUTF8, IEXTEN
  unsigned char erase, kill, end, wordErase;       // VERASE, VKILL, VEOF, VWERASE; 0: none
};
LineModes lineModes();

// `resumed` is called from the handler of SIGCONT, after every stop: with
// true when the program waits for input (InputWait), so that it may draw
// the screen again with system calls alone.
void whenResumed(void (*resumed)(bool waiting));

// Marks a wait for input for its lifetime.
class InputWait {
 public:
  InputWait();
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;
};

// Makes a write to a closed pipe fail with EPIPE instead of ending the
// program.
void survivePipeLoss();

// Ends the program by SIGPIPE, unless the signal was ignored before
// survivePipeLoss(); then it returns.
void endByPipeSignal();

// Raw mode for its lifetime: keys one by one, no echo, no Enter, signals
// kept. Does nothing unless takeTerminal() succeeded.
class RawMode {
 public:
  RawMode();
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

}  // namespace console
