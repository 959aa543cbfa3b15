/* bare-hid NODE IMG BIT: downloads the two files into the unit on hidraw
 * NODE with nothing but write() and read() on one descriptor: the reports
 * `kestrane download` sends for them (per file: flash begin, the erases, the
 * flash address, the 512-byte data blocks, the .bit's image header, flash
 * end), each 517 bytes out and one read of up to 129 bytes back. The least
 * any tool has to do; the VM benchmark times it beside the tool. Prints the
 * number of commands sent; exits 1 at the first failed write or read.
 * Built with -DBARE_HIDAPI it is bare-hidapi, the same loop through hidapi
 * as the tool uses it (two handles, hid_write, hid_read_timeout with the
 * echo time limit): the least a tool on hidapi has to do. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef BARE_HIDAPI
#include <hidapi/hidapi.h>
static hid_device* writer;
static hid_device* reader;
#else
static int device;
#endif

static unsigned char report[517];
static unsigned char echo[129];
static unsigned sequence;
static long commands;

static int send_command(unsigned argument, unsigned code, unsigned sub, unsigned length) {
    report[0] = 0;
    report[1] = (unsigned char)argument;
    report[2] = (unsigned char)code;
    report[3] = (unsigned char)sub;
    report[4] = (unsigned char)length;
    ++commands;
#ifdef BARE_HIDAPI
    return hid_write(writer, report, sizeof report) == (int)sizeof report &&
           hid_read_timeout(reader, echo, sizeof echo - 1, 10000) > 0;
#else
    return write(device, report, sizeof report) == (ssize_t)sizeof report && read(device, echo, sizeof echo) > 0;
#endif
}

static unsigned next_number(void) {
    if (sequence >= 16) sequence = 0;
    return sequence++;
}

static void put_be32(unsigned char* at, uint32_t value) {
    at[0] = (unsigned char)(value >> 24);
    at[1] = (unsigned char)(value >> 16);
    at[2] = (unsigned char)(value >> 8);
    at[3] = (unsigned char)value;
}

static int download(const char* path, uint32_t address, int image_header) {
    FILE* file = fopen(path, "rb");
    if (!file) return 0;
    fseek(file, 0, SEEK_END);
    const uint32_t size = (uint32_t)ftell(file);
    rewind(file);
    memset(report, 0, sizeof report);
    int ok = send_command(0xF0, 0x15, 0, 0);
    sequence = 1;
    for (uint32_t k = 0; ok && k < (size >> 16) + 2; ++k) {
        memset(report, 0, sizeof report);
        report[5] = (unsigned char)((address >> 16) + k);
        report[6] = 1;
        ok = send_command(next_number(), 0x10, 0, 2);
    }
    memset(report, 0, sizeof report);
    put_be32(report + 5, address);
    ok = ok && send_command(next_number(), 0x12, 0, 4);
    for (uint32_t j = 0; ok && j < (size >> 9) + 1; ++j) {
        memset(report, 0, sizeof report);
        if (fread(report + 5, 1, 512, file) == 0 && ferror(file)) ok = 0;
        ok = ok && send_command(next_number(), 0x11, 2, 0);
    }
    if (image_header) {
        memset(report, 0, sizeof report);
        put_be32(report + 5, size);
        ok = ok && send_command(next_number(), 0x13, 0, 4);
    }
    memset(report, 0, sizeof report);
    ok = ok && send_command(next_number(), 0x16, 0, 0);
    fclose(file);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: bare-hid NODE IMG BIT\n");
        return 2;
    }
#ifdef BARE_HIDAPI
    writer = hid_open_path(argv[1]);
    reader = hid_open_path(argv[1]);
    if (!writer || !reader) {
        fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
#else
    device = open(argv[1], O_RDWR);
    if (device < 0) {
        perror(argv[1]);
        return 1;
    }
#endif
    const int ok = download(argv[2], 0x000000, 0) && download(argv[3], 0x200100, 1);
#ifdef BARE_HIDAPI
    hid_close(writer);
    hid_close(reader);
#else
    close(device);
#endif
    printf("%ld commands\n", commands);
    return ok ? 0 : 1;
}
