#include "console/clock.hpp"
#include "console/system_calls.hpp"
#include "driver/main_flow.hpp"

int main(int argc, char** argv) { return zem::RunProgram(argc, argv, zem::RealSystemCalls(), zem::SystemClock()); }
