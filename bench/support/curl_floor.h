// The bare libcurl requests that the benchmarks set the request routine against: one GET with a
// new easy handle each time, no proxy, no signals, the body kept in memory, with the header lines
// the request routine sends by default. curl_global_init is the caller's.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace quelvor::bench {

using HeaderLines = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The header lines visit_web_page sends when given none, as a curl list: the request routine's
// own and the one its HTTP layer adds.
HeaderLines default_header_lines();

// The body of `url` fetched with the header lines `headers`; empty when the request failed.
std::string curl_get(const std::string& url, curl_slist* headers);

}  // namespace quelvor::bench
