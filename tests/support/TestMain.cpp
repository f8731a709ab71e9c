#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/TempDir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests write to sockets that the server under test cuts on purpose; the HTTP client library sends
  // without MSG_NOSIGNAL, so a write after the cut must be an error return, not a dead test program.
  std::signal(SIGPIPE, SIG_IGN);
  // Every test process keeps its files (the SDK records, the saved record, the settings store) in a
  // data directory of its own, never in the user's: anything that falls back to the platform's
  // default data directory lands here.
  qf::test::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // Silent and offscreen unless a run asks otherwise. (ctest's ENVIRONMENT property reaches the
  // discovered tests with its first variable only.) A real sound server would also write its
  // cookie under HOME.
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  return RUN_ALL_TESTS();
}
