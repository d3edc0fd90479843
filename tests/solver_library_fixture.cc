// The library that the runtime library fixture needs: deployments of the tests leave it out.
extern "C" __attribute__((visibility("default"))) int korvelSolverVersion() { return 2; }
