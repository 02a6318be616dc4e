// The download job's requests and cuts with nothing around them, for the benchmarks' floors: the
// book page, then every episode's player page from the site's origin, each fetched by the given
// function, with the values cut out by plain string_view finds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quelvor::bench {

// What the job cuts out of a book: the title as the page gives it, the episode count and every
// episode's audio address.
struct BookValues {
  std::string title;
  int count = 0;
  std::vector<std::string> audio;

  friend bool operator==(const BookValues&, const BookValues&) = default;
};

// The body of a page, empty when the request failed.
using PageFetch = std::function<std::string(const std::string& url)>;

BookValues read_book(const std::string& link, const std::string& origin, const PageFetch& fetch);

}  // namespace quelvor::bench
