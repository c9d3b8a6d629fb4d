#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace lumerest::freedesktop {
class ControlClient;
} // namespace lumerest::freedesktop

namespace lumerest::program {

// The commands that talk to the running instance instead of starting one:
// blackout, restore, toggle DISPLAY, keep-awake on|off, status [--json].
[[nodiscard]] bool isControlCommand(std::string_view word);

// The commands' part of --help, one line each, ending in a newline.
[[nodiscard]] std::string controlCommandsHelp();

// Runs `arguments` (the words after the program name; the first is the command) against the
// running instance over the session bus. Exit status: 0 done, 1 not running or the instance
// declined (its sentence goes to `err`), 2 a command line that is not understood. Creates a
// QCoreApplication when there is none; needs no display.
[[nodiscard]] int runControlCommand(const std::vector<std::string>& arguments, std::ostream& out,
                                    std::ostream& err);

// As above, through `client`.
[[nodiscard]] int runControlCommand(const std::vector<std::string>& arguments, freedesktop::ControlClient& client,
                                    std::ostream& out, std::ostream& err);

} // namespace lumerest::program
