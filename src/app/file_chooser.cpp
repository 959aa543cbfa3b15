#include "app/file_chooser.h"

#include <QFileDialog>

namespace kestrane::app {

QStringList NameFiltersFromPairs(std::string_view pairs) {
    const QStringList parts = QString::fromUtf8(pairs.data(), static_cast<qsizetype>(pairs.size())).split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& shown = parts[i];
        const QString& pattern = parts[i + 1];
        if (shown.isEmpty() && pattern.isEmpty()) break;
        // Qt takes the patterns from the parentheses of the shown text.
        const bool patternShown = shown.contains(u'(' + pattern + u')');
        filters << (patternShown ? shown : shown + QStringLiteral(" (") + pattern + u')');
    }
    return filters;
}

QString ChooseFileWithDialog(QWidget* parent, const FileDialogRequest& request) {
    QFileDialog dialog(parent);
    // Qt's own dialog: the same on every desktop, and no portal round trips
    // that would leave the window without an owner.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    const bool saving = request.mode == FileDialogRequest::Mode::Save;
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(request.filters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace kestrane::app
