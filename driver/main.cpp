#include "console/clock.hpp"
#include "console/files/system_calls.hpp"
#include "console/process.hpp"
#include "driver/main_flow.hpp"

int main(int argc, char** argv) {
  zem::PrepareProcess();
  int status = zem::RunProgram(argc, argv, zem::RealSystemCalls(), zem::SystemClock());
  // What the finished calls left on the stack, copies of the key among it.
  zem::WipeStackBelow();
  return status;
}
