// One book of the stand-in site served as static files by an nginx of the benchmark's own, on a
// free port of 127.0.0.1 or on the one asked for (Linux).
//
// The constructor has the stand-in site write the book's pages into a temporary folder and starts
// nginx (never the system's) on them, with its configuration, pid file and logs in that folder;
// the destructor stops nginx and removes the folder unless `keep` is set, in which case it says
// where the folder is. nginx also goes when this process dies. When the pages cannot be written
// or nginx does not start, the constructor says why on stderr and ends the process with exit
// code 1. A player page is addressed by its query string: "/playbook/?X" is answered with the
// file playbook/X.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quelvor::bench {

// The book the site serves.
struct SiteBook {
  std::string id;
  std::string title;  // in UTF-8; the site serves it in code page 936
  int episodes = 0;
};

// The programs that make the site: nginx, and the interpreter with the stand-in site's script.
struct SitePrograms {
  std::string nginx;
  std::string python;
  std::string sample_site;
};

class StaticSite {
 public:
  // `port` 0: a free one.
  StaticSite(SiteBook book, SitePrograms programs, bool keep, std::uint16_t port = 0);
  ~StaticSite();
  StaticSite(const StaticSite&) = delete;
  StaticSite& operator=(const StaticSite&) = delete;

  const std::string& origin() const { return origin_; }
  // The book page, and an episode's audio file, episodes counted from 0.
  std::string link() const;
  std::string audio_address(int index) const;

  // The processor time nginx's processes have had so far, in seconds.
  double server_cpu_seconds() const;

 private:
  [[noreturn]] void fail(const std::string& what);
  void start(std::uint16_t port);
  void stop();

  SiteBook book_;
  SitePrograms programs_;
  bool keep_;
  std::filesystem::path folder_;
  std::string origin_;
  pid_t pid_ = -1;
};

}  // namespace quelvor::bench
