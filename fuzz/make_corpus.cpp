// Writes the seed inputs of every fuzz target into FOLDER/<target>/, made
// here from the formats themselves so nothing is downloaded.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// An existing file is replaced, so a second run leaves the same seeds. Binary mode keeps \r\n and
// bare \n exactly as the seed spells them.
void Put(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Put(const fs::path& folder, const std::string& name, const std::string& text) {
    Put(folder, name, Bytes(text.begin(), text.end()));
}

// Lowest byte first, whatever the host's byte order: 0x40010000 is written as 00 00 01 40.
void Word(Bytes& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

// Signature, sections (word count, address, data), end record with checksum.
// Sections as (load address, word count); the entry is the first SYSMEM section's address.
Bytes BootImage(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections, bool goodChecksum) {
    Bytes image{0x43, 0x59, 0x1C, 0xB0};
    std::uint32_t sum = 0;
    std::uint32_t seed = 1;
    for (const auto& [address, words] : sections) {
        Word(image, words);
        Word(image, address);
        for (std::uint32_t i = 0; i < words; ++i) {
            // A fixed starting value makes the data the same on every run, and it carries over
            // from section to section so their contents differ. Unsigned arithmetic wraps at 32
            // bits, as does the sum, which covers data words only, not counts or addresses.
            seed = seed * 1103515245u + 12345u;
            Word(image, seed);
            sum += seed;
        }
    }
    // A word count of zero ends the section list, so a section passed in with no words would read
    // as the end record.
    Word(image, 0);
    std::uint32_t entry = 0x40000000;
    // Walking backwards leaves the first qualifying section as the last one assigned. In
    // "firmware-shaped", 0x40010000 is taken, then replaced by 0x40000000, and 0x00000100 is
    // passed over. With no such section, as in "outside-ram" and "end-only", the default stays.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        if (it->first >= 0x40000000) entry = it->first;
    }
    Word(image, entry);
    Word(image, goodChecksum ? sum : sum + 1);
    return image;
}

// Two lowercase digits a byte, high half first: 0xF0 becomes "f0".
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Pads with zeros to the fixed report length, so callers give only the bytes that matter. Exchange
// depends on this length when it cuts its echo.
Bytes CommandReport(std::initializer_list<std::uint8_t> head) {
    Bytes report(head);
    report.resize(517, 0);
    return report;
}

// One command and its echo on `unit`, as --trace writes them.
std::string Exchange(const std::string& unit, const Bytes& report, int echoError = 0) {
    std::string lines =
        "{\"op\":\"hid-write\",\"device\":\"" + unit + "\",\"data\":\"" + Hex(report) + "\",\"time_us\":10}\n";
    // The write still succeeds here; only the read fails, and its line carries an error in place
    // of data.
    if (echoError != 0) {
        return lines + "{\"op\":\"hid-read\",\"device\":\"" + unit + "\",\"error\":" + std::to_string(echoError) +
               "}\n";
    }
    // The echo is the report's first 129 bytes with the first set to 0, so a report must be at
    // least that long.
    Bytes echo(report.begin(), report.begin() + 129);
    echo[0] = 0;
    return lines + "{\"op\":\"hid-read\",\"device\":\"" + unit + "\",\"data\":\"" + Hex(echo) + "\"}\n";
}

// Wraps the exchanges in one session: the unit is opened twice, for writing and for reading, and
// closed twice. `exchanges` must consist of whole lines, each ending in \n, or the close that
// follows would join the last one.
std::string Channel(const std::string& unit, const std::string& exchanges) {
    return "{\"op\":\"hid-open\",\"device\":\"" + unit +
           "\",\"access\":\"write\",\"ok\":true,\"vid\":\"04b4\",\"pid\":\"00f8\",\"product\":\"Unit\",\"serial\":"
           "\"S1\"}\n"
           "{\"op\":\"hid-open\",\"device\":\"" +
           unit + "\",\"access\":\"read\",\"ok\":true}\n" + exchanges + "{\"op\":\"hid-close\",\"device\":\"" + unit +
           "\"}\n{\"op\":\"hid-close\",\"device\":\"" + unit + "\"}\n";
}

// A failed transfer puts its error number right after the false, inside the same object; a
// successful one has no error field.
std::string Control(const std::string& setup, const std::string& data, bool ok) {
    return "{\"op\":\"usb-control\",\"device\":\"0\",\"setup\":\"" + setup + "\",\"data\":\"" + data +
           "\",\"ok\":" + (ok ? "true" : "false,\"error\":32") + "}\n";
}

}  // namespace

// Each folder under the root belongs to one target. Seeds have fixed names, so a rerun overwrites
// them and leaves other files in the folders alone.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_corpus FOLDER\n";
        return 2;
    }
    const fs::path root = argv[1];

    const fs::path boot = root / "boot_image";
    Put(boot, "two-sections", BootImage({{0x40000000, 700}, {0x40010000, 3}}, true));
    // As firmware for the controller is laid out: vectors in the I-TCM, the rest in SYSMEM.
    Put(boot, "firmware-shaped", BootImage({{0x00000100, 64}, {0x40000000, 700}, {0x40010000, 3}}, true));
    Put(boot, "one-word", BootImage({{0x40000000, 1}}, true));
    Put(boot, "bad-checksum", BootImage({{0x40000000, 16}}, false));
    Put(boot, "outside-ram", BootImage({{0x10000000, 4}}, true));
    // Only signature, zero count, entry and a checksum of 0: 16 bytes, the shortest image
    // BootImage makes.
    Put(boot, "end-only", BootImage({}, true));
    // Differs from the other images' signature in its fourth byte alone.
    Put(boot, "not-ram", Bytes{0x43, 0x59, 0x1C, 0xB1, 0, 0, 0, 0});
    Put(boot, "signature-only", Bytes{0x43, 0x59});

    const fs::path params = root / "parameter_file";
    const std::string ini =
        "[Parameters]\r\nDevice #1=Capture A\r\nDevice #2=  padded  \r\nDevice #3=\"quoted\"\r\nDevice #4=\r\n"
        "Audio Volumn=7\r\nPhone Volumn=128\r\nMic Volumn=255\r\nColor System=2\r\nBrightness=-127\r\n"
        "Contrast=255\r\nHue=127\r\nSatuation=0\r\n";
    Put(params, "typical", ini);
    Put(params, "other-sections", "; kept\r\n[Other]\r\nkey=value\r\n" + ini + "[Tail]\r\nx=1\r\n; end\r\n");
    Put(params, "no-section", std::string("Device #1=loose\nBrightness=5\n"));
    // A little-endian byte order mark, then each byte of the literal as a 16-bit unit of its own.
    // The two bytes C3 A9 therefore become the two characters U+00C3 and U+00A9.
    Bytes utf16{0xFF, 0xFE};
    for (char c : std::string("[Parameters]\r\nDevice #1=\xC3\xA9t\xC3\xA9\r\n")) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    Put(params, "utf16", utf16);
    // The name holds three-byte and four-byte UTF-8 sequences, while Hue's FF and FE can occur
    // nowhere in valid UTF-8.
    Put(params, "non-ascii", "[Parameters]\nDevice #1=\xE6\x8D\x95\xE8\x8E\xB7 \xF0\x9F\x8E\xA5\nHue=\xFF\xFE\n");

    const fs::path numbers = root / "number";
    int n = 0;
    // Both ends of the 32-bit range and the value just past each, a number too long for 64 bits,
    // and signs, blanks and trailing letters around the digits. Seeds are named by position, so
    // one inserted midway renames those after it.
    for (const char* text : {"12abc", "+5", " 5", "0x10", "-2147483648", "-2147483649", "2147483647", "2147483648",
                             "99999999999999999999999", "\t\n-0", "--1", "", " + 7"}) {
        Put(numbers, "seed-" + std::to_string(n++), std::string(text));
    }

    const fs::path send = root / "send_command";
    Bytes answered;
    for (int round = 0; round < 4; ++round) {
        // Five leading bytes, the last equal to the 128 bytes that follow. Those differ by round
        // and wrap at 256: i = 100 in round 2 gives 302, stored as 46.
        for (int b : {0, 0, 0, 0, 128}) answered.push_back(static_cast<std::uint8_t>(b));
        for (int i = 0; i < 128; ++i) answered.push_back(static_cast<std::uint8_t>(i * 3 + round));
    }
    Put(send, "answered", answered);
    Put(send, "timeouts", Bytes{0, 0, 0, 1, 1, 1, 0, 0, 0, 2, 0x1F, 0, 0, 0, 7});
    // The fifth byte says 255, but only nine bytes follow it.
    Put(send, "long-claim", Bytes{0, 0, 0, 3, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9});

    const fs::path paths = root / "firmware_paths";
    n = 0;
    // "ab" and the empty path have fewer than the three characters that get cut. The path of three
    // four-byte characters loses 12 bytes, not 3, leaving "/fw/". The last path ends inside a
    // character, so it is not valid UTF-8.
    for (const char* text : {"/home/tech/firmware/unit.img", "C:\\fw\\unit.bit", "unit.ini", "ab", "",
                             "/srv/\xC3\xBCn\xC3\xAFt/\xE6\x8D\x95.img",
                             "/fw/\xF0\x9F\x8E\xA5\xF0\x9F\x8E\xA5\xF0\x9F\x8E\xA5", "/fw/100%.img", "/fw/a\xC3"}) {
        Put(paths, "seed-" + std::to_string(n++), std::string(text));
    }

    const fs::path trace = root / "trace";
    const std::string unit = "/dev/hidraw3";
    Put(trace, "erase",
        Channel(unit, Exchange(unit, CommandReport({0, 0xF0, 0x15, 0, 0})) +
                          Exchange(unit, CommandReport({0, 1, 0x10, 0, 2, 0, 1})) +
                          Exchange(unit, CommandReport({0, 2, 0x10, 0, 2, 7, 1})) +
                          Exchange(unit, CommandReport({0, 3, 0x16, 0, 0}))));
    Put(trace, "status-timeout", Channel(unit, Exchange(unit, CommandReport({0, 0xF0, 0x00, 0, 0}), 110)));
    Put(trace, "i2c-and-data",
        Channel(unit, Exchange(unit, CommandReport({0, 0xF0, 0x19, 0, 3, 80, 16, 200})) +
                          Exchange(unit, CommandReport({0, 4, 0x11, 2, 0, 1, 2, 3})) +
                          Exchange(unit, CommandReport({0, 5, 0x11, 1, 0x24, 0xAA, 0x55}))));
    // Written out by hand because Exchange's write always succeeds. Here the write itself fails,
    // no read follows, and opening the unit again after the closes fails too.
    Put(trace, "unplugged",
        Channel(unit, "{\"op\":\"hid-write\",\"device\":\"" + unit + "\",\"data\":\"" +
                          Hex(CommandReport({0, 0xF0, 0xFF, 0, 0})) + "\",\"error\":19}\n") +
            "{\"op\":\"hid-open\",\"device\":\"" + unit + "\",\"access\":\"write\",\"ok\":false,\"error\":19}\n");
    // The third transfer carries ff where the second carried 01, and the second is then repeated
    // and fails.
    Put(trace, "boot",
        std::string("{\"op\":\"usb-open\",\"device\":\"0\",\"ok\":true}\n") + Control("c0a0000000000100", "00", true) +
            Control("40a0000000400400", "01020304", true) + Control("c0a0000000400400", "ff020304", true) +
            Control("40a0000000400400", "01020304", false) + Control("40a0000000400000", "", true) +
            "{\"op\":\"usb-close\",\"device\":\"0\"}\n");
    // In order: an odd number of hex digits, an array instead of an object, an object cut short, a
    // control transfer without data or result, an empty line, and an error number beyond 32 bits.
    Put(trace, "damaged",
        std::string("{\"op\":\"hid-write\",\"device\":\"x\",\"data\":\"0f0\"}\n[1,2]\n{\"op\":\n") +
            "{\"op\":\"usb-control\",\"device\":\"0\",\"setup\":\"40a0\"}\n\n{\"op\":\"hid-read\",\"device\":"
            "\"x\",\"error\":99999999999}\n");

    // The reader against the document reader: lines that reach the corners
    // of JSON the trace never writes, and short trace lines. Long reports add
    // nothing the JSON needs (their hex is the trace target's), and would
    // only slow each run.
    const fs::path reader = root / "trace_reader";
    // copy_file does not create folders, and it reads files the trace seeds above have just
    // written, so this must come after them. Overwriting lets a second run succeed.
    fs::create_directories(reader);
    for (const char* name : {"boot", "damaged"}) {
        fs::copy_file(trace / name, reader / name, fs::copy_options::overwrite_existing);
    }
    // A byte order mark, an escaped key that still spells "op", a surrogate pair, an escaped NUL
    // and -0; then nested values under an unknown key, 2^64 (one past the largest unsigned 64-bit
    // value), a repeated "op", and uppercase hex digits.
    Put(reader, "json-corners",
        std::string("\xEF\xBB\xBF {\"\\u006fp\" "
                    ":\"hid-close\",\t\"device\":\"\\ud83d\\ude00\\u0000\\\"\",\r\"time_us\":-0}\n") +
            "{\"op\":\"hid-read\",\"device\":\"a\",\"error\":-2147483648,\"x\":[1.5e3,{\"y\":[true,false,null]}]}\n" +
            "{\"op\":\"hid-close\",\"device\":\"a\",\"time_us\":18446744073709551616,\"op\":\"hid-open\"}\n" +
            "{\"op\":\"hid-open\",\"device\":\"\xC3\xA9\",\"access\":\"read\",\"vid\":\"04B4\",\"pid\":\"\\u0030\"}\n");
    return 0;
}
