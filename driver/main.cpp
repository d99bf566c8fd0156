#include "console/files/system_calls.hpp"
#include "console/process.hpp"
#include "driver/run_on_host.hpp"

int main(int argc, char** argv) {
  zem::PrepareProcess();
  int status = zem::RunOnHost(argc, argv, zem::RealSystemCalls());
  // What the finished calls left on the stack, copies of the key among it.
  zem::WipeStackBelow();
  return status;
}
