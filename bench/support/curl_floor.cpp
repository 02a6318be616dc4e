/*
 * Builds the default header list by splitting the request routine's composed headers at each CRLF.
 * Each GET uses a new easy handle whose write callback appends the body to a string.
 */
#include "curl_floor.h"

#include <string_view>

#include "core/text.h"
#include "http/visit_web_page.h"

namespace quelvor::bench {

namespace {

// Returning the full byte count tells libcurl the chunk was taken; a smaller count would abort the
// transfer.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

}  // namespace

HeaderLines default_header_lines() {
  const Text composed = compose_request_headers({}, 0, {});
  std::string_view rest = composed.bytes();
  // The Keep-Alive line goes first, ahead of the composed lines.
  curl_slist* lines = curl_slist_append(nullptr, "Connection: Keep-Alive");
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string line(rest.substr(0, end));
    // Empty pieces, such as those after a trailing CRLF or between two CRLFs, are skipped.
    if (!line.empty()) lines = curl_slist_append(lines, line.c_str());
    // A last piece with no CRLF after it is still taken, and then the loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  // The list is freed with curl_slist_free_all when the returned pointer goes.
  return HeaderLines(lines, curl_slist_free_all);
}

std::string curl_get(const std::string& url, curl_slist* headers) {
  std::string page;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // An empty proxy string makes libcurl use no proxy, even one set in the environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
  // A partial body is dropped, so failure always reads as an empty string.
  if (curl_easy_perform(easy) != CURLE_OK) page.clear();
  curl_easy_cleanup(easy);
  return page;
}

}  // namespace quelvor::bench
