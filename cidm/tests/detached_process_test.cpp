#include "detached_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quelvor::cidm {
namespace {

// An address word as the tables write it: the 32 bits as they lie in memory, in hexadecimal.
std::string word(std::uint32_t network_order) {
  // Eight hex digits plus the terminating null.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", network_order);
  return text;
}

std::string table_line(const std::string& address, int port, const char* state, int owner,
                       unsigned long inode) {
  // Four hex digits plus the terminator: port 6800 becomes "1A90".
  char port_text[5];
  std::snprintf(port_text, sizeof port_text, "%04X", port);
  // The remote address is zeros as wide as the local one, so one builder serves both the 8-digit
  // IPv4 and 32-digit IPv6 rows. The uid and inode sit in the columns the heading names.
  return "   0: " + address + ":" + port_text + " " + std::string(address.size(), '0') + ":0000 " +
         state + " 00000000:00000000 00:00000000 00000000  " + std::to_string(owner) +
         "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

// The heading row the kernel writes first; the parser must not take it for a socket.
constexpr char kHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

TEST(CidmLoopbackListeners, EverySocketTakingConnectionsTo127001Counts) {
  // word(htonl(...)) gives each address word in the byte order the table uses.
  const std::string loopback = word(htonl(INADDR_LOOPBACK));
  const std::string any = word(0);
  const std::string other = word(htonl(0x7F000002));  // 127.0.0.2
  const std::string mapped = word(0) + word(0) + word(htonl(0xFFFF)) + loopback;
  const std::string any6 = word(0) + word(0) + word(0) + word(0);
  const std::string loopback6 = word(0) + word(0) + word(0) + word(htonl(1));  // ::1
  struct Case {
    const char* what;
    bool ipv6;
    std::string line;
    bool counts;
  };
  // State "0A" is a listening socket in the kernel's table and "01" an established connection.
  const std::vector<Case> cases = {
      {"127.0.0.1", false, table_line(loopback, 6800, "0A", 1000, 11), true},
      {"every IPv4 address", false, table_line(any, 6800, "0A", 1000, 11), true},
      {"127.0.0.2", false, table_line(other, 6800, "0A", 1000, 11), false},
      {"another port", false, table_line(loopback, 6801, "0A", 1000, 11), false},
      {"a connection, not a listener", false, table_line(loopback, 6800, "01", 1000, 11), false},
      // Perhaps IPv6 alone, beside the daemon's socket: another user's must not stop the proof.
      {"every IPv6 address", true, table_line(any6, 6800, "0A", 1000, 11), false},
      {"127.0.0.1 as IPv6 sees it", true, table_line(mapped, 6800, "0A", 1000, 11), true},
      {"::1", true, table_line(loopback6, 6800, "0A", 1000, 11), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is the heading plus one row.
    const std::vector<ListeningSocket> found = loopback_listeners(kHeading + c.line, c.ipv6, 6800);
    // A counted row yields {inode 11, owner 1000}, in that order.
    const std::vector<ListeningSocket> expected =
        c.counts ? std::vector<ListeningSocket>{{11, 1000}} : std::vector<ListeningSocket>{};
    EXPECT_EQ(found, expected);
  }
  // Owners and inodes of several lines; the heading and a cut line are no socket.
  const std::string table = kHeading + table_line(loopback, 6800, "0A", 0, 3000000000) +
                            table_line(any, 6800, "0A", 65534, 7) + "   2: 0100007F:1A90";
  // Rows come back in table order. An inode of 3000000000, past a signed 32-bit int, survives, and
  // uids 0 and 65534 are read. The last row, cut after its address, adds nothing.
  EXPECT_EQ(loopback_listeners(table, false, 6800),
            (std::vector<ListeningSocket>{{3000000000, 0}, {7, 65534}}));
}

}  // namespace
}  // namespace quelvor::cidm
