// Writes one failed hand-off into the journal of a state folder, for the window's test:
//   journal_record STATE_FOLDER ADDRESS FOLDER FILE_NAME
// The texts are taken as the library receives them, in code page 936.
#include <cstdio>
#include <string>

#include "journal.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: journal_record STATE_FOLDER ADDRESS FOLDER FILE_NAME\n", stderr);
    return 2;
  }
  const quelvor::cidm::FailedHandOff record =
      quelvor::cidm::failed_hand_off(quelvor::cidm::FailureKind::kNoAria2, argv[2], argv[3],
                                     argv[4], nullptr, "aria2 could not be started", 1700000000);
  const std::string problem = quelvor::cidm::append_to_journal(argv[1], record);
  if (!problem.empty()) {
    std::fprintf(stderr, "journal_record: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
