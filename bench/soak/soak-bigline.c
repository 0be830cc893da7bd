// Writes the given number of bytes of 'x' to standard output, without a line feed.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    long long left = argc > 1 ? atoll(argv[1]) : 0;
    static char block[1 << 16];
    memset(block, 'x', sizeof block);
    while (left > 0) {
        const size_t want = left < (long long)sizeof block ? (size_t)left : sizeof block;
        const ssize_t put = write(1, block, want);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return 1;
        left -= put;
    }
    return 0;
}
