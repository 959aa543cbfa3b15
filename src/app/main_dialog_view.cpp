// How the main window feeds the presenter (each click, choice and edit) and
// draws what it asks for; and the window's own part of an operation: input
// held back while it runs, the worker thread, the file dialogs.
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <exception>
#include <thread>

#include "presenter/control_table.h"
#include "app/main_dialog.h"

namespace kestrane::app {
namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod: return true;
        default: return false;
    }
}

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void CVantorDlg::WireControls() {
    for (const DialogPresenter::MessageMapEntry& entry : DialogPresenter::MessageMap()) {
        const int id = entry.controlId;
        QWidget* control = Control(id);
        if (entry.event == ControlEvent::Clicked) {
            connect(qobject_cast<QPushButton*>(control), &QPushButton::clicked, this,
                    [this, id] { presenter_->Clicked(id); });
        } else {
            // activated: only the person's choice, never the program's own
            // selection after a scan.
            connect(qobject_cast<QComboBox*>(control), &QComboBox::activated, this,
                    [this, id](int index) { presenter_->Selected(id, index); });
        }
    }
    for (const ControlSpec& spec : MainWindowControls()) {
        if (spec.kind != ControlKind::LineEdit) continue;
        const int id = spec.id;
        connect(Edit(id), &QLineEdit::textChanged, this,
                [this, id](const QString& text) { presenter_->TextChanged(id, text.toStdString()); });
    }
    connect(colourSystems_, &QComboBox::currentIndexChanged, this,
            [this](int index) { presenter_->SelectionChanged(kColourSystemList, index); });
}

bool CVantorDlg::eventFilter(QObject* watched, QEvent* event) {
    if (OperationRunning() && IsUserInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CVantorDlg::OperationEnded() {
    // Input held back while the operation ran was meant for a window that
    // was not listening: let it arrive now, while it is still refused,
    // rather than act on it afterwards.
    QCoreApplication::processEvents();
}

void CVantorDlg::RunOnWorker(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued behind every event the work sent, so all are drawn first.
        QMetaObject::invokeMethod(
            this, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

void CVantorDlg::SetText(int control, const std::string& text) {
    if (control == kStatusLine) {
        statusLine_->setText(QString::fromStdString(text));
        return;
    }
    if (QLineEdit* edit = Edit(control)) edit->setText(QString::fromStdString(text));
}

void CVantorDlg::SetItems(int control, const std::vector<std::string>& items, int selected) {
    auto* list = qobject_cast<QComboBox*>(Control(control));
    if (list == nullptr) return;
    list->clear();
    for (std::size_t index = 0; index < items.size(); ++index) {
        list->insertItem(static_cast<int>(index), QString::fromStdString(items[index]));
    }
    list->setCurrentIndex(selected);
}

void CVantorDlg::SetSelection(int control, int index) {
    if (auto* list = qobject_cast<QComboBox*>(Control(control))) list->setCurrentIndex(index);
}

void CVantorDlg::SetFocus(int control) {
    if (QWidget* widget = Control(control)) widget->setFocus(Qt::OtherFocusReason);
}

std::string CVantorDlg::ChoosePath(const PathRequest& request) {
    const QString chosen = chooseFile_({request.mode == PathRequest::Mode::Save ? FileDialogRequest::Mode::Save
                                                                                 : FileDialogRequest::Mode::Open,
                                        NameFiltersFromPairs(request.filterPairs), FromUtf8(request.defaultExtension),
                                        FromUtf8(request.initialName)});
    if (chosen.isEmpty()) return {};
    return QFileInfo(chosen).absoluteFilePath().toStdString();
}

}  // namespace kestrane::app
