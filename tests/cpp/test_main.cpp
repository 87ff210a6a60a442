// One embedded R for the whole test binary, started before any test runs.
#include "r_harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  start_embedded_r();
  return RUN_ALL_TESTS();
}
