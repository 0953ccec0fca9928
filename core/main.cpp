/*
 * Prints the product name and version on one line and exits.
 */
#include <cstdio>

#include "core/version.h"

int main() {
  std::printf("%s %s\n", tvn::productName, tvn::appVersion);
  return 0;
}
