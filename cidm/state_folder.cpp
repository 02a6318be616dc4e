/*
 * Locates the per-user folder for saved state and writes files into it privately. state_folder
 * takes the path from a dedicated variable, then XDG_STATE_HOME, then the home folder.
 * make_private_folder creates that path and checks its owner and mode. write_private_file replaces
 * a file in it through a temporary name and a rename.
 */
#include "state_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "descriptor.h"

namespace quelvor::cidm {
namespace {

// Uses HOME when it is absolute, else the password entry of the effective user. The result is
// empty when neither gives an absolute path.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

// Each source counts only when it is absolute; otherwise the next is tried, with nullopt when no
// home folder is found.
std::optional<std::string> state_folder() {
  if (const char* own = std::getenv(kStateFolderVariable); own != nullptr && own[0] == '/') {
    return std::string(own);
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::string(state) + "/quelvor";
  }
  const std::string home = home_folder();
  if (home.empty()) return std::nullopt;
  return home + "/.local/state/quelvor";
}

// Creates the folder and any missing parents for the user alone, then insists that it is the
// user's and that nobody else can write in it.
bool make_private_folder(const std::string& folder, std::string& problem) {
  // Parents are made one prefix at a time, with failures ignored. For "/a/b/c" this tries "/a" and
  // "/a/b", and the final mkdir and checks decide.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0700);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "cannot create the state folder";
    return false;
  }
  struct stat info {};
  // lstat does not follow a symlink, so a link in the folder's place fails S_ISDIR. An existing
  // folder keeps its mode, hence the write-permission check.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = "the state folder is not a folder of the user's that only the user can write in";
    return false;
  }
  return true;
}

// Replaces the file at once: written under a temporary name with mode 0600, then renamed.
bool write_private_file(const std::string& path, std::string_view content) {
  // The pid keeps concurrent processes' temporary names apart. A leftover with the same name is
  // removed first, since O_EXCL would refuse it.
  const std::string temporary = path + ".new." + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  bool written = false;
  {
    Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return false;
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t put = ::write(file.get(), content.data() + done, content.size() - done);
      if (put < 0 && errno == EINTR) continue;
      // A zero-byte write also stops the loop, leaving the file short, so it is not renamed.
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    written = done == content.size();
  }
  // On any failure the temporary file is removed and the file at path is left as it was.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace quelvor::cidm
