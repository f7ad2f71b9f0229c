/* The floor of a one-shot read: a C program that opens the bridge's terminal, sets it raw at
 * 115200, reads the word at register 0xAA of the chip at 0x48 in 8 exchanges (START, address,
 * register, REPEATED START, address, two receives, STOP) and prints it, as `kalo get 0x48 0xAA w`
 * does. No checks beyond what the exchange needs.
 *
 *   kalo_bench_oneshot_read PATH */

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

static int exchange(int fd, const unsigned char* command, int length, unsigned char* reply,
                    int replyLength) {
    if (write(fd, command, (size_t)length) != length) return -1;
    int got = 0;
    while (got < replyLength) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 250) != 1) return -1;
        ssize_t n = read(fd, reply + got, (size_t)(replyLength - got));
        if (n <= 0) return -1;
        got += (int)n;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return 1;
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return 1;
    static const unsigned char start[] = {0x80}, address[] = {0x91, 0x90}, reg[] = {0x91, 0xAA},
                               restart[] = {0x81}, readAddress[] = {0x91, 0x91},
                               receiveAck[] = {0xA1}, receiveNack[] = {0xA2}, stop[] = {0x82};
    unsigned char reply[2], low, high;
    if (exchange(fd, start, 1, reply, 1) || exchange(fd, address, 2, reply, 2) ||
        exchange(fd, reg, 2, reply, 2) || exchange(fd, restart, 1, reply, 1) ||
        exchange(fd, readAddress, 2, reply, 2) || exchange(fd, receiveAck, 1, reply, 2))
        return 1;
    low = reply[1];
    if (exchange(fd, receiveNack, 1, reply, 2)) return 1;
    high = reply[1];
    if (exchange(fd, stop, 1, reply, 1)) return 1;
    printf("0x%02x%02x\n", high, low);
    close(fd);
    return 0;
}
