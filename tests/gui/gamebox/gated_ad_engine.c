/* A test advertising engine whose Stop holds the shutdown until the test lets it go, so a test
 * can see what the game box sent before it stopped the engine and what only after. Every call is
 * appended as one line to the file named by AD_ENGINE_TEST_LOG:
 *   Init -> 4711
 *   Stop <handle>                 on entry
 *   Stop released | Stop gave up  once the file named by AD_ENGINE_TEST_GATE exists, or after 20 s
 *   Quit <handle> -> 1
 * Without AD_ENGINE_TEST_GATE, Stop returns at once. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void record(const char* line) {
  const char* path = getenv("AD_ENGINE_TEST_LOG");
  if (!path || !*path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fputs(line, f);
  fputc('\n', f);
  fclose(f);
}

__attribute__((visibility("default"))) int Init(const void* config, const void* exitPage, const void* third,
                                                const void* brand) {
  (void)config;
  (void)exitPage;
  (void)third;
  (void)brand;
  record("Init -> 4711");
  return 4711;
}

__attribute__((visibility("default"))) int Stop(int handle) {
  char line[64];
  snprintf(line, sizeof line, "Stop %d", handle);
  record(line);
  const char* gate = getenv("AD_ENGINE_TEST_GATE");
  if (!gate || !*gate) return 0;
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 2000; ++i) {
    if (access(gate, F_OK) == 0) {
      record("Stop released");
      return 0;
    }
    nanosleep(&step, NULL);
  }
  record("Stop gave up");
  return 0;
}

__attribute__((visibility("default"))) int Quit(int handle) {
  char line[64];
  snprintf(line, sizeof line, "Quit %d -> 1", handle);
  record(line);
  return 1;
}
