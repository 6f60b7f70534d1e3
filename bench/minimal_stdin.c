/* The baseline of the start-up benchmark: reads standard input to its end
   and exits. */
#include <unistd.h>

int main(void) {
    char buffer[65536];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
