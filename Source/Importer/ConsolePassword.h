// Passwords asked for on the command line: read from the terminal without echo, and the way the command-line
// verbs get the password of an encrypted workbook.
#pragma once

#include <optional>
#include <string>

namespace tabulix {
struct TEncryptionData;
}

namespace xlimport {

// The environment variable that holds the password of an encrypted workbook.
inline constexpr const char* kFilePasswordVariable = "XLIMPORT_FILE_PASSWORD";
// How often the terminal asks again after a wrong workbook password.
inline constexpr int kWorkbookPasswordAttempts = 3;

// Keeps the terminal's echo off while it lives, when wanted and stdin is a terminal with echo on: made
// before work that may end in a password prompt (the check of the default password of an encrypted workbook
// takes seconds), so that a password typed before the prompt shows is not echoed. Echo comes back when it
// ends, by return or exception, and when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrive (their earlier
// handling then goes on). Scopes nest; one thread uses them.
class TEchoOff {
 public:
  explicit TEchoOff(bool wanted = true);
  ~TEchoOff();
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  bool restores_ = false;      // this scope turned echo off
  bool ownsHandlers_ = false;  // and installed the signal handlers
};

// Writes the prompt to stderr and reads one line from stdin, without echo when stdin is a terminal. Nothing
// at the end of input.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

// The workbook password comes from XLIMPORT_FILE_PASSWORD when it is set (a wrong one fails at once with
// error 52); otherwise, when stdin is a terminal, the user is asked, again after a wrong answer, up to
// kWorkbookPasswordAttempts times; an empty answer or the end of input gives up. Files saved under the
// default password open either way.
void UseConsoleWorkbookPassword(tabulix::TEncryptionData& encryption);

}  // namespace xlimport
