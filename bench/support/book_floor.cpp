/*
 * Fetches a book page, takes its title and episode count from it, then fetches each episode's
 * player page from the origin and cuts the audio address out of each. Every cut is the text
 * between two markers, found with plain finds, and a missing marker gives an empty cut.
 */
#include "book_floor.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "job/download_job.h"

namespace quelvor::bench {

namespace {

constexpr std::size_t kTailLength = 40;
constexpr std::string_view kAudioLeft = "var datas=(\"";

// Gives the text after the first `left`, up to the next `right` after it; it is empty when either
// marker is absent.
std::string_view between(std::string_view text, std::string_view left, std::string_view right) {
  std::size_t start = text.find(left);
  if (start == std::string_view::npos) return {};
  start += left.size();
  const std::size_t end = text.find(right, start);
  return end == std::string_view::npos ? std::string_view() : text.substr(start, end - start);
}

}  // namespace

BookValues read_book(const std::string& link, const std::string& origin, const PageFetch& fetch) {
  BookValues got;
  const std::string page = fetch(link);
  // A link ending in "books/123.html" gives the id "123".
  const std::string book_id(between(link, "books/", ".html"));
  got.title = between(page, "<title>", ",");
  const std::size_t end = page.find(EPISODE_LIST_END);
  if (end != std::string::npos) {
    // This keeps the tail from starting before the page when the end marker lies within the first
    // 40 characters.
    const std::size_t length = std::min(end, kTailLength);
    const std::string_view tail = std::string_view(page).substr(end - length, length);
    // The number after the tail's first "-" is the last episode's index, so a tail "x-11.html"
    // gives 12 episodes. A tail with no number gives atoi("") = 0, so the count is 1.
    got.count = std::atoi(std::string(between(tail, "-", ".")).c_str()) + 1;
  }
  const std::string prefix = origin + "/playbook/?" + book_id + "-0-";
  for (int n = 0; n < got.count; ++n) {
    const std::string player = fetch(prefix + std::to_string(n) + ".html");
    // A failed fetch gives an empty page and so an empty address, which keeps one entry per
    // episode.
    got.audio.emplace_back(between(player, kAudioLeft, "&"));
  }
  return got;
}

}  // namespace quelvor::bench
