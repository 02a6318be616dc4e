// A library that loads but exports no hand-off function.
extern "C" __attribute__((visibility("default"))) int sendToIdm(const char*) {
  return 0;
}
