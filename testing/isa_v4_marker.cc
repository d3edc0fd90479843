// Compiled for x86-64-v4 with -mneeded, so that whatever links it carries a GNU property note that
// needs that level, while its code uses no instruction above the baseline.
extern "C" __attribute__((visibility("default"))) int korvelIsaV4Marker(int value) {
  return value + 1;
}
