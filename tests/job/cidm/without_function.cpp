// A library that loads but exports no hand-off function.
#include "job/hand_off_function.h"

extern "C" QUELVOR_HAND_OFF_EXPORT int sendToIdm(const char*) {
  return 0;
}
