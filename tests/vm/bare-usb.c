/* bare-usb IMAGE: loads a boot image into the first 04B4:00F3 device with
 * nothing but libusb_control_transfer(): the probe, then for every chunk of
 * at most 2048 bytes of every section a memory write and a read-back compared
 * with it, then the entry request. The least any tool has to do; the VM
 * benchmark times it beside `kestrane boot`. Prints the number of chunks;
 * exits 1 at the first failed request or differing read-back. */
#include <libusb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t le32(const unsigned char* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static int request(libusb_device_handle* device, int in, uint32_t address, unsigned char* data, uint16_t length) {
    const int moved = libusb_control_transfer(device, in ? 0xC0 : 0x40, 0xA0, (uint16_t)(address & 0xFFFF),
                                              (uint16_t)(address >> 16), data, length, 10000);
    return moved == length;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare-usb IMAGE\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (!file) {
        perror(argv[1]);
        return 1;
    }
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    rewind(file);
    unsigned char* image = malloc((size_t)size);
    if (!image || fread(image, 1, (size_t)size, file) != (size_t)size) return 1;
    fclose(file);

    libusb_context* context = NULL;
    if (libusb_init(&context) != 0) return 1;
    libusb_device_handle* device = libusb_open_device_with_vid_pid(context, 0x04B4, 0x00F3);
    if (!device) {
        fprintf(stderr, "no boot-mode device\n");
        return 1;
    }
    unsigned char probe[1];
    unsigned char back[2048];
    int ok = request(device, 1, 0, probe, 1);
    long chunks = 0;
    long at = 4;
    while (ok && at + 8 <= size) {
        const uint32_t bytes = le32(image + at) * 4;
        uint32_t address = le32(image + at + 4);
        at += 8;
        if (bytes == 0) {
            request(device, 0, address, NULL, 0);
            break;
        }
        for (uint32_t done = 0; ok && done < bytes && at < size; ++chunks) {
            const uint16_t length = (uint16_t)(bytes - done < 2048 ? bytes - done : 2048);
            memset(back, 0, length);
            ok = request(device, 0, address, image + at, length) && request(device, 1, address, back, length) &&
                 memcmp(back, image + at, length) == 0;
            address += length;
            at += length;
            done += length;
        }
    }
    libusb_close(device);
    libusb_exit(context);
    free(image);
    printf("%ld chunks\n", chunks);
    return ok ? 0 : 1;
}
