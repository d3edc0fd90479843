// A version-specific runtime library for the tests of its own load: it calls into a library of
// its own, which a deployment may lack.
extern "C" int korvelSolverVersion();

extern "C" __attribute__((visibility("default"))) int korvelRuntimeVersion() {
  return korvelSolverVersion();
}
