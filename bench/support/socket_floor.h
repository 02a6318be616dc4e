// The least a GET can cost on this machine: plain sockets and no library, one new connection per
// request, the same request head as the request routine's (Connection, its default header lines
// and Host), the body read up to its Content-Length (or to the close when there is none).
// Addresses are "http://IPv4[:port]/target"; curl_floor.h is the floor with a library.
#pragma once

#include <string>

namespace quelvor::bench {

// The body of `url`; empty when the request failed or the status is not 200.
std::string socket_get(const std::string& url);

}  // namespace quelvor::bench
