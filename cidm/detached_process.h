// Starting a program that outlives the caller, and looking at processes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::cidm {

// The full path of an executable `name` found in the folders of PATH.
std::optional<std::string> find_program(std::string_view name);

// Starts `arguments[0]` (a full path) as a daemon: in a session of its own, its parent gone,
// the root as its folder, standard input and output on /dev/null, no other open descriptor of
// the caller, no blocked or ignored signal. Nothing of the caller waits for it or holds it.
// Returns its process id, or nothing when it could not be started.
std::optional<pid_t> start_detached(const std::vector<std::string>& arguments);

// Whether the process exists and has not ended (a zombie has ended).
bool process_alive(pid_t pid);

// The process's command line, its arguments separated by NUL bytes; empty when unknown.
std::string process_command_line(pid_t pid);

}  // namespace quelvor::cidm
