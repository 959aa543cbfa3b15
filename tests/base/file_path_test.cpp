#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file_path.h"
#include "support/scratch_folder.h"

namespace kestrane {
namespace {

namespace fs = std::filesystem;

TEST(FilePath, ANonAsciiNameIsCreatedFoundAndGivenBackAsTheSameUtf8) {
    const testing::ScratchFolder scratch;
    const fs::path& folder = scratch.Path();
    const std::string name = "\xC3\x84rger \xE6\x8D\x95 \xF0\x9F\x93\xB7.ini";
    const fs::path file = folder / FilePathFromUtf8(name);
    std::FILE* opened = OpenFile(file, "wbx");
    ASSERT_NE(opened, nullptr);
    std::fclose(opened);
    EXPECT_EQ(OpenFile(file, "wbx"), nullptr) << "an exclusive create of a file that is there";
    EXPECT_EQ(Utf8FromFilePath(fs::directory_iterator(folder)->path().filename()), name);
}

// Such names come from outside (a command line, a file): they name no file,
// and must not end the program.
TEST(FilePath, TextThatIsNotUtf8ConvertsWithoutThrowing) {
    fs::path path;
    EXPECT_NO_THROW(path = FilePathFromUtf8("a\xFF"
                                            "b\xC3"));
    EXPECT_FALSE(fs::exists(path));
#ifdef _WIN32
    EXPECT_EQ(path.native(), L"a\uFFFDb\uFFFD");
    EXPECT_EQ(Utf8FromFilePath(fs::path(std::wstring(L"a\xD800"))), "a\xEF\xBF\xBD");
#else
    EXPECT_EQ(path.native(),
              "a\xFF"
              "b\xC3");  // a Linux name is bytes, kept as they are
#endif
}

}  // namespace
}  // namespace kestrane
