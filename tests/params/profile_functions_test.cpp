// Parameter files judged by a reader written apart from ours: the Windows
// profile functions the old tool read and wrote them with. Windows builds
// only (under wine in the cross-build's tests).
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/file_path.h"
#include "base/wide_text.h"
#include "params/parameter_file.h"
#include "support/code_pages.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"

namespace kestrane {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

std::string ProfileValue(const std::string& path, const wchar_t* key) {
    wchar_t value[256] = {};
    GetPrivateProfileStringW(L"Parameters", key, L"", value, 256, FilePathFromUtf8(path).wstring().c_str());
    return win32::Utf8FromWide(value);
}

const CodePage& SystemCodePage() {
    static const std::unique_ptr<CodePage> page = testing::OpenCodePageOrDie(platform::SystemAnsiCodePage());
    return *page;
}

ParameterSet Named(std::string first, std::string second) {
    ParameterSet values;
    values.deviceName1 = std::move(first);
    values.deviceName2 = std::move(second);
    values.phoneVolume = "64";
    values.colourSystem = 2;
    return values;
}

// A new file whose names go beyond ASCII is UTF-16LE with its mark, which
// the profile functions read exactly, whatever the system's code page.
TEST(ProfileFunctions, ReadANewFileWithNamesOfAnyScriptAsSaved) {
    testing::ScratchFolder folder;
    const std::string path = folder.File("new.ini");
    ASSERT_EQ(SaveParameterFile(path,
                                Named("Kamera S\xC3\xBC"
                                      "d",
                                      "\xE6\x9D\xB1 \xF0\x9F\x98\x80"),
                                SystemCodePage()),
              std::nullopt);
    EXPECT_EQ(ProfileValue(path, L"Device #1"),
              "Kamera S\xC3\xBC"
              "d");
    EXPECT_EQ(ProfileValue(path, L"Device #2"), "\xE6\x9D\xB1 \xF0\x9F\x98\x80");
    EXPECT_EQ(ProfileValue(path, L"Phone Volumn"), "64");
    EXPECT_EQ(ProfileValue(path, L"Color System"), "2");
}

// The old tool's own files: the profile functions write a new file in the
// system's ANSI code page; we read it, save into it and they read it back.
TEST(ProfileFunctions, AndOurReaderAgreeOnAFileInTheSystemsCodePage) {
    const std::string umlaut =
        "Kamera S\xC3\xBC"
        "d";
    if (!SystemCodePage().Encode(umlaut)) GTEST_SKIP() << "the system's code page holds no u with umlaut";
    testing::ScratchFolder folder;
    const std::string path = folder.File("old.ini");
    const std::wstring file = FilePathFromUtf8(path).wstring();
    ASSERT_TRUE(
        WritePrivateProfileStringW(L"Parameters", L"Device #1", win32::WideFromUtf8(umlaut).c_str(), file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Parameters", L"Phone Volumn", L"64", file.c_str()));
    ASSERT_EQ(ReadBytes(path).find("\xEF\xBF\xBD"), std::string::npos);

    const ParameterFileRead read = ReadParameterFile(path, SystemCodePage());
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.values.deviceName1, umlaut);

    const std::string accent = "Caf\xC3\xA9";
    ParameterSet values = read.values;
    values.deviceName2 = accent;
    ASSERT_EQ(SaveParameterFile(path, values, SystemCodePage()), std::nullopt);
    EXPECT_FALSE(ReadBytes(path).starts_with("\xFF\xFE")) << "an ANSI file stays ANSI";
    EXPECT_EQ(ProfileValue(path, L"Device #1"), umlaut);
    EXPECT_EQ(ProfileValue(path, L"Device #2"), accent);
}

}  // namespace
}  // namespace kestrane
#endif
