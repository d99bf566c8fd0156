// The program with the fault-injecting system calls, for tests only: the
// faults come from ZEM_FAULTS (see console/files/faulty_system_calls.hpp for
// the rules).
#include <cstdlib>

#include "console/files/faulty_system_calls.hpp"
#include "console/process.hpp"
#include "driver/run_on_host.hpp"

int main(int argc, char** argv) {
  zem::PrepareProcess();
  const char* rules = std::getenv("ZEM_FAULTS");
  zem::FaultySystemCalls system(zem::RealSystemCalls(), rules != nullptr ? rules : "");
  return zem::RunOnHost(argc, argv, system);
}
