// A library that loads but exports no hand-off function.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int sendToIdm(const char*) {
#else
extern "C" __attribute__((visibility("default"))) int sendToIdm(const char*) {
#endif
  return 0;
}
