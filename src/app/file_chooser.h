#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>

class QWidget;

namespace kestrane::app {

// One file dialog as an operation asks for it.
struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    // Name filters in Qt's form ("INI files(*.ini)"), first one preselected.
    QStringList filters;
    // Added to a name typed without an extension.
    QString defaultSuffix;
    // Name proposed in the name field; empty for none.
    QString initialName;
};

// Answers a file dialog: the chosen file's full path, or an empty string
// when the person cancelled. The window shows a real dialog; tests answer
// without one.
using FileChooser = std::function<QString(const FileDialogRequest&)>;

// Turns a filter list of the old form "shown|pattern|shown|pattern||" into
// Qt name filters.
QStringList NameFiltersFromPairs(std::string_view pairs);

// The window's own chooser: a Qt file dialog owned by `parent`. Saving asks
// before replacing an existing file.
QString ChooseFileWithDialog(QWidget* parent, const FileDialogRequest& request);

}  // namespace kestrane::app
