// Dialog template 102 of kestrane-toolkit.exe against the control table that
// every window builds from: each control's identifier, class, styles,
// caption, label and place, in template order; the frame, font and size. The
// template is read from the program file and built by the system's dialog
// manager here, where dialog units can be measured; the running program's
// controls then stand where these do.
#include <gtest/gtest.h>

#include <windows.h>
#undef Yield
#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/wide_text.h"
#include "win32_app/dialog_driver.h"
#include "presenter/control_table.h"
#include "support/scratch_folder.h"
#include "win32_app/toolkit_under_test.h"

namespace kestrane::win32test {
namespace {

using win32::WideFromUtf8;

constexpr int kTemplateId = 102;

INT_PTR CALLBACK InertDialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

LONG StyleOf(HWND window) { return GetWindowLongW(window, GWL_STYLE); }

RECT PlaceIn(HWND dialog, HWND control) {
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// As the dialog manager places a control: its corner and its size each
// converted on their own.
RECT Pixels(HWND dialog, const DluRect& units) {
    RECT corner{units.x, units.y, units.width, units.height};
    MapDialogRect(dialog, &corner);
    return {corner.left, corner.top, corner.left + corner.right, corner.top + corner.bottom};
}

void ExpectPlace(const RECT& actual, const RECT& expected, bool closedList) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    // A closed list is as tall as its font needs; the template's height is
    // that of the list dropped down.
    if (closedList) {
        EXPECT_LT(actual.bottom, expected.bottom);
    } else {
        EXPECT_EQ(actual.bottom, expected.bottom);
    }
}

bool HasBorder(HWND window) {
    return (StyleOf(window) & WS_BORDER) != 0 || (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
}

// A string or an ordinal (0xFFFF and a number) of a dialog template, `count` times.
const WORD* SkipStrings(const WORD* at, int count) {
    for (int i = 0; i < count; ++i) {
        if (*at == 0xFFFF) {
            at += 2;
            continue;
        }
        while (*at != 0) ++at;
        ++at;
    }
    return at;
}

const WORD* AlignToDword(const WORD* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return reinterpret_cast<const WORD*>((address + 3) & ~std::uintptr_t{3});
}

// The template built from the program's resources, by this process.
class TemplateDialog {
public:
    TemplateDialog() {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        module_ = LoadLibraryExW(ToolkitPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (module_ != nullptr) {
            dialog_ = CreateDialogParamW(module_, MAKEINTRESOURCEW(kTemplateId), nullptr, &InertDialog, 0);
        }
    }
    ~TemplateDialog() {
        if (dialog_ != nullptr) DestroyWindow(dialog_);
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HWND Dialog() const { return dialog_; }
    HMODULE Module() const { return module_; }

    // The template as stored, from its first word.
    const WORD* Words() const {
        const HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(kTemplateId), MAKEINTRESOURCEW(5));
        if (resource == nullptr) return nullptr;
        return static_cast<const WORD*>(LockResource(LoadResource(module_, resource)));
    }

    // The style an item with this identifier has in the extended template.
    DWORD TemplateStyle(int id) const {
        const WORD* words = Words();
        const WORD items = words[8];
        const WORD* next = SkipStrings(words + 13, 3);
        next = SkipStrings(next + 3, 1);  // point size, weight, italic and charset, typeface
        for (WORD item = 0; item < items; ++item) {
            next = AlignToDword(next);
            DWORD style = 0;
            DWORD itemId = 0;
            std::memcpy(&style, next + 4, sizeof(style));
            std::memcpy(&itemId, next + 10, sizeof(itemId));
            if (static_cast<int>(itemId) == id) return style;
            next = SkipStrings(next + 12, 2);  // class, title
            next += 1 + (*next + 1) / 2;       // creation data
        }
        return 0;
    }

    // The children that are controls of the table, in template order, each
    // with the label just before it when it has one.
    struct Child {
        HWND control;
        HWND label;
    };
    std::vector<Child> Controls() const {
        std::vector<Child> children;
        HWND label = nullptr;
        for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            if (ClassOf(child) == L"Static") {
                label = child;
                continue;
            }
            children.push_back({child, label});
            label = nullptr;
        }
        return children;
    }

private:
    HMODULE module_ = nullptr;
    HWND dialog_ = nullptr;
};

TEST(DialogTemplate, HoldsTheTableControlByControlInTemplateOrder) {
    TemplateDialog built;
    ASSERT_NE(built.Dialog(), nullptr);
    const HWND dialog = built.Dialog();
    const std::vector<TemplateDialog::Child> children = built.Controls();
    const auto table = MainWindowControls();
    ASSERT_EQ(children.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ControlSpec& spec = table[i];
        const HWND control = children[i].control;
        SCOPED_TRACE(spec.id);
        EXPECT_EQ(GetDlgCtrlID(control), spec.id);
        const LONG style = StyleOf(control);
        EXPECT_TRUE(style & WS_VISIBLE);
        const bool tabStop = spec.kind != ControlKind::GroupBox && spec.kind != ControlKind::ProgressBar;
        EXPECT_EQ((style & WS_TABSTOP) != 0, tabStop);
        switch (spec.kind) {
            case ControlKind::PushButton:
                EXPECT_EQ(ClassOf(control), L"Button");
                EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
                EXPECT_EQ(TextOf(control), WideFromUtf8(spec.caption));
                EXPECT_EQ((style & BS_MULTILINE) != 0, spec.multiLineCaption);
                break;
            case ControlKind::LogEdit:
                EXPECT_EQ(ClassOf(control), L"Edit");
                EXPECT_EQ(style & (ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_NOHIDESEL),
                          ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_NOHIDESEL);
                EXPECT_EQ(style & (WS_VSCROLL | WS_HSCROLL), 0);
                EXPECT_TRUE(HasBorder(control));
                break;
            case ControlKind::LineEdit:
                EXPECT_EQ(ClassOf(control), L"Edit");
                EXPECT_EQ(style & (ES_MULTILINE | ES_READONLY), 0);
                EXPECT_TRUE(style & ES_AUTOHSCROLL);
                EXPECT_EQ((style & ES_NUMBER) != 0, spec.digitsOnly);
                EXPECT_TRUE(HasBorder(control));
                break;
            case ControlKind::ProgressBar:
                EXPECT_EQ(ClassOf(control), L"msctls_progress32");
                // The bar draws its border as an edge of its own.
                EXPECT_TRUE(built.TemplateStyle(spec.id) & WS_BORDER);
                break;
            case ControlKind::ComboBox: {
                EXPECT_EQ(ClassOf(control), L"ComboBox");
                EXPECT_EQ(style & 3, CBS_DROPDOWN);
                EXPECT_TRUE(style & CBS_SORT);
                // The list takes the scroll bar off itself; the template has it.
                EXPECT_TRUE(built.TemplateStyle(spec.id) & WS_VSCROLL);
                break;
            }
            case ControlKind::GroupBox:
                EXPECT_EQ(ClassOf(control), L"Button");
                EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
                EXPECT_EQ(TextOf(control), WideFromUtf8(spec.caption));
                EXPECT_TRUE(style & WS_DISABLED);
                break;
        }
        ExpectPlace(PlaceIn(dialog, control), Pixels(dialog, spec.place), spec.kind == ControlKind::ComboBox);
        if (spec.label == nullptr) {
            EXPECT_EQ(children[i].label, nullptr);
            continue;
        }
        ASSERT_NE(children[i].label, nullptr);
        EXPECT_EQ(TextOf(children[i].label), WideFromUtf8(spec.label));
        EXPECT_EQ(StyleOf(children[i].label) & SS_TYPEMASK, SS_LEFT);
        ExpectPlace(PlaceIn(dialog, children[i].label), Pixels(dialog, LabelPlace(spec)), false);
    }
}

TEST(DialogTemplate, HasTheFrameCaptionAndSize) {
    TemplateDialog built;
    ASSERT_NE(built.Dialog(), nullptr);
    const HWND dialog = built.Dialog();
    EXPECT_EQ(TextOf(dialog), L"Kestrane Toolkit");
    const LONG style = StyleOf(dialog);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP | DS_MODALFRAME),
              WS_CAPTION | WS_SYSMENU | WS_POPUP | DS_MODALFRAME);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT client;
    GetClientRect(dialog, &client);
    const RECT expected = Pixels(dialog, {0, 0, kMainWindowSizeDlu.width, kMainWindowSizeDlu.height});
    EXPECT_EQ(client.right, expected.right);
    EXPECT_EQ(client.bottom, expected.bottom);
}

// The header of an extended dialog template, up to its font.
TEST(DialogTemplate, UsesTheShellFontAtEightPointsAtTheOrigin) {
    TemplateDialog built;
    ASSERT_NE(built.Module(), nullptr);
    const WORD* words = built.Words();
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(words[0], 1);       // dlgVer
    ASSERT_EQ(words[1], 0xFFFF);  // signature: extended
    DWORD style = 0;
    std::memcpy(&style, words + 6, sizeof(style));
    EXPECT_EQ(style & DS_SHELLFONT, static_cast<DWORD>(DS_SHELLFONT));
    // cDlgItems, then x, y, cx, cy.
    EXPECT_EQ(words[9], 0);
    EXPECT_EQ(words[10], 0);
    EXPECT_EQ(words[11], kMainWindowSizeDlu.width);
    EXPECT_EQ(words[12], kMainWindowSizeDlu.height);
    // Menu, class and caption.
    const WORD* next = SkipStrings(words + 13, 3);
    EXPECT_EQ(next[0], 8);  // point size
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(next + 3)), L"MS Shell Dlg");
}

// Common controls 6 (visual styles, the themed progress bar) and drawing at
// each monitor's own scale come from the manifest; the icon is resource 128.
TEST(DialogTemplate, TheProgramCarriesItsManifestAndIcon) {
    TemplateDialog built;
    ASSERT_NE(built.Module(), nullptr);
    const HRSRC resource = FindResourceW(built.Module(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(built.Module(), resource))),
                               SizeofResource(built.Module(), resource));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos);
    EXPECT_NE(FindResourceW(built.Module(), MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14)), nullptr);
}

TEST(DialogTemplate, TheProgramsDialogStandsWhereTheTemplatePutsIt) {
    TemplateDialog built;
    ASSERT_NE(built.Dialog(), nullptr);
    kestrane::testing::ScratchFolder folder;
    ToolkitProcess toolkit(ToolkitPath(), SimulationArguments(2, 1), folder.Path());
    for (const ControlSpec& spec : MainWindowControls()) {
        if (spec.id == kNoControlId) continue;
        SCOPED_TRACE(spec.id);
        const RECT expected = PlaceIn(built.Dialog(), GetDlgItem(built.Dialog(), spec.id));
        const RECT actual = PlaceIn(toolkit.Dialog(), toolkit.Control(spec.id));
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
    }
    EXPECT_EQ(toolkit.Close(), 0u);
}

}  // namespace
}  // namespace kestrane::win32test
