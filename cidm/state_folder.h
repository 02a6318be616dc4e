// The library's state folder and its private files: the daemon's settings, the journal of failed
// hand-offs, the book records and the downloads window's files live there, for the user alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvor::cidm {

inline constexpr char kStateFolderVariable[] = "QUELVOR_ARIA2_STATE";

// The state folder: $QUELVOR_ARIA2_STATE, else $XDG_STATE_HOME/quelvor, else
// ~/.local/state/quelvor.
std::optional<std::string> state_folder();

// Creates the folder and any missing parents for the user alone, then insists that it is the
// user's and that nobody else can write in it; says why not in `problem`.
bool make_private_folder(const std::string& folder, std::string& problem);

// Replaces the file at once: written under a temporary name with mode 0600, then renamed.
bool write_private_file(const std::string& path, std::string_view content);

}  // namespace quelvor::cidm
