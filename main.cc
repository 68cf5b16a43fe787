// plaze: put files in place with a chosen mode, owner and group.
#include "command-line.h"

int main(int argc, char **argv) {
  plaze_main(argc, argv);
}
