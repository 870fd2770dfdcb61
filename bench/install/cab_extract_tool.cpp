// kwo_cab_extract PACKAGE FOLDER: unpacks a cabinet package as the update control does.
// Exit status 0 when every member was unpacked.
#include <cstdio>

#include "updatecontrol/install/cabinet.h"

using namespace kwoupgrade;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kwo_cab_extract PACKAGE FOLDER\n");
    return 2;
  }
  return ExtractCabinet(argv[1], argv[2]) ? 0 : 1;
}
