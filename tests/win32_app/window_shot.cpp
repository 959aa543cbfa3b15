// The documentation's picture of the Windows window (scripts/screenshot):
// kestrane-toolkit.exe on two simulated units and one in boot mode, after
// Load Firmware and Download Firmware of the demo set in FOLDER, drawn as the
// screen shows it and written as a binary PPM.
//   kestrane-window-shot.exe TOOLKIT FOLDER OUTPUT.ppm
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "presenter/control_ids.h"
#include "win32_app/dialog_driver.h"

namespace {

using kestrane::win32test::ToolkitProcess;

// The window's frame and all, as the screen holds it, top row first.
std::vector<unsigned char> ScreenPixels(HWND window, int& width, int& height) {
    RECT place;
    GetWindowRect(window, &place);
    width = place.right - place.left;
    height = place.bottom - place.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
    GdiFlush();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    const auto* bgrx = static_cast<const unsigned char*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        rgb[i * 3] = bgrx[i * 4 + 2];
        rgb[i * 3 + 1] = bgrx[i * 4 + 1];
        rgb[i * 3 + 2] = bgrx[i * 4];
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return rgb;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestrane-window-shot TOOLKIT FOLDER OUTPUT.ppm\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[2];
        ToolkitProcess toolkit(argv[1], kestrane::win32test::SimulationArguments(2, 1), folder);
        toolkit.QueueAnswer((folder / "demo.img").wstring());
        toolkit.Click(kestrane::kLoadFirmwareButton);
        toolkit.Click(kestrane::kDownloadFirmwareButton);
        // Everything the download drew is on the screen before it is taken.
        RedrawWindow(toolkit.Dialog(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        SendMessageW(toolkit.Dialog(), WM_NULL, 0, 0);
        int width = 0;
        int height = 0;
        const std::vector<unsigned char> rgb = ScreenPixels(toolkit.Dialog(), width, height);
        FILE* out = _wfopen(argv[3], L"wb");
        if (out == nullptr) throw std::runtime_error("cannot write the picture");
        std::fprintf(out, "P6\n%d %d\n255\n", width, height);
        std::fwrite(rgb.data(), 1, rgb.size(), out);
        std::fclose(out);
        toolkit.Close();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kestrane-window-shot: %s\n", failure.what());
        return 1;
    }
    return 0;
}
