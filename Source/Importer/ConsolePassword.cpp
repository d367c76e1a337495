#include "ConsolePassword.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "XlsFile.h"

namespace xlimport {

namespace {

// The terminal as it was before echo went off, for the signal handler. Scopes nest: the outermost installs
// the handler; an inner one has work only when a signal has put echo back meanwhile.
termios savedTerminal{};
bool handlersInstalled = false;
std::atomic<bool> echoToRestore{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kEndingSignals)];

void RestoreEcho() {
  if (echoToRestore.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

// Puts echo back, then does what was to be done with the signal: the default (ending the process) or the
// handler installed before.
extern "C" void RestoreEchoOnSignal(int signal) {
  RestoreEcho();
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] != signal) continue;
    const struct sigaction& previous = previousActions[i];
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL) {
      previous.sa_handler(signal);
      return;
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal, nullptr, nullptr);
      return;
    }
    sigaction(signal, &previous, nullptr);
    raise(signal);  // delivered when this handler returns
  }
}

}  // namespace

TEchoOff::TEchoOff(bool wanted) {
  termios current{};
  if (!wanted || tcgetattr(STDIN_FILENO, &current) != 0 || (current.c_lflag & ECHO) == 0) return;
  if (!handlersInstalled) {
    struct sigaction action {};
    action.sa_handler = RestoreEchoOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      sigaction(kEndingSignals[i], &action, &previousActions[i]);
    handlersInstalled = true;
    ownsHandlers_ = true;
  }
  savedTerminal = current;
  echoToRestore.store(true);
  termios quiet = current;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // TCSANOW: what was typed ahead stays to be read.
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  restores_ = true;
}

TEchoOff::~TEchoOff() {
  if (restores_) RestoreEcho();
  if (!ownsHandlers_) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
  handlersInstalled = false;
}

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
  // Echo goes off before the prompt shows (if it is not off already), so that nothing typed after it is
  // echoed; a line typed ahead is read as the answer.
  const TEchoOff quiet;
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  std::fputs("\n", stderr);
  if (!read) return std::nullopt;
  return line;
}

void UseConsoleWorkbookPassword(tabulix::TEncryptionData& encryption) {
  encryption.OnPassword = nullptr;
  if (const char* password = std::getenv(kFilePasswordVariable)) {
    encryption.ReadPassword = password;
    return;
  }
  if (!isatty(STDIN_FILENO)) return;
  encryption.OnPassword = [](tabulix::TOnPasswordEventArgs& args) {
    if (args.Attempt > kWorkbookPasswordAttempts) {
      args.Cancel = true;
      return;
    }
    const std::string prompt = (args.Attempt > 1 ? "Wrong password. " : "") +
                               std::string("Password to open ") + args.FileName + ": ";
    std::optional<std::string> answer = ReadHiddenLine(prompt);
    if (!answer || answer->empty()) {
      args.Cancel = true;
      return;
    }
    args.Password = std::move(*answer);
  };
}

}  // namespace xlimport
