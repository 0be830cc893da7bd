#include "Version.h"

#include <cstdio>

int main() {
    std::printf("meterling %s\n", meterling::build::version);
    return 0;
}
