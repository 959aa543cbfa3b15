#include "app/main_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <cstdio>

#include "presenter/control_table.h"
#include "app/dialog_units.h"
#include "app/digit_key_filter.h"
#include "app/operation_log_view.h"
#include "app/window_style.h"
#include "app/window_sink.h"
#include "frontend/backend_stack.h"
#include "params/parameter_set.h"

namespace kestrane::app {
namespace {

constexpr const char* kControlIdProperty = "controlId";

QString ObjectNameFor(int id) { return QStringLiteral("control%1").arg(id); }

// The old caption wrapped onto two lines when it did not fit; break it at the
// last space that makes the first line fit.
QString FitMultiLineCaption(const QString& caption, const QFontMetrics& metrics, int width) {
    const int room = width - 2 * metrics.averageCharWidth();
    if (metrics.horizontalAdvance(caption) <= room) return caption;
    const qsizetype space = caption.lastIndexOf(u' ');
    if (space < 0) return caption;
    return caption.left(space) + u'\n' + caption.mid(space + 1);
}

}  // namespace

CVantorDlg::CVantorDlg(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, const CodePage& parameterCodePage,
                       Settings settings)
    : QDialog(nullptr, kMainWindowFlags) {
    setWindowTitle(QStringLiteral("Kestrane Toolkit"));
    setWindowIcon(ToolkitIcon());
    setFont(DialogFont());
    setSizeGripEnabled(false);
    digitFilter_ = new DigitKeyFilter(this);
    BuildControls();
    events_ = std::make_unique<WindowSink>(*this, *log_, *progress_, *deviceList_);
    presenter_ = std::make_unique<DialogPresenter>(static_cast<DialogView&>(*this), *events_, hid, usb, pacer, clock,
                                                   parameterCodePage, settings);
    presenter_->SetDiagnosticLine([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });
    chooseFile_ = [this](const FileDialogRequest& request) { return ChooseFileWithDialog(this, request); };
    WireControls();
    AddCodePageChoices();
    qApp->installEventFilter(this);
    // The old window opened at the top left corner of the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());
}

namespace {

// The ANSI code pages of the systems the old tool ran on, as Windows names them.
struct CodePageChoice {
    unsigned number;
    const char* script;
};
constexpr CodePageChoice kCodePageChoices[] = {
    {1252, "Western European"},
    {1250, "Central European"},
    {1251, "Cyrillic"},
    {1253, "Greek"},
    {1254, "Turkish"},
    {1257, "Baltic"},
    {932, "Japanese"},
    {936, "Chinese, simplified"},
    {949, "Korean"},
    {950, "Chinese, traditional"},
};

}  // namespace

void CVantorDlg::AddCodePageChoices() {
    QLineEdit* iniPath = Edit(kIniPathBox);
    iniPath->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* group = new QActionGroup(iniPath);
    const unsigned current = presenter_->ParameterCodePage().Number();
    for (const CodePageChoice& choice : kCodePageChoices) {
        auto* action = new QAction(
            QStringLiteral("Parameter files in code page %1 (%2)").arg(choice.number).arg(QLatin1String(choice.script)),
            group);
        action->setCheckable(true);
        action->setChecked(choice.number == current);
        action->setData(choice.number);
        connect(action, &QAction::triggered, this, [this, number = choice.number] { ChooseParameterCodePage(number); });
        iniPath->addAction(action);
    }
}

void CVantorDlg::ChooseParameterCodePage(unsigned number) {
    auto kept = chosenCodePages_.find(number);
    if (kept == chosenCodePages_.end()) {
        Result<std::unique_ptr<CodePage>> opened = frontend::OpenParameterCodePage(number);
        if (!opened) {
            events_->Acknowledge(FailureBox{opened.Failure().message});
            return;
        }
        kept = chosenCodePages_.emplace(number, std::move(*opened)).first;
    }
    presenter_->SetParameterCodePage(*kept->second);
}

CVantorDlg::~CVantorDlg() {
    qApp->removeEventFilter(this);
    // The presenter's session refers to the sink; it goes first.
    presenter_.reset();
    events_.reset();
}

void CVantorDlg::BuildControls() {
    const DialogUnits units(font());
    setFixedSize(units.ToPixels(kMainWindowSizeDlu));
    QWidget* previous = nullptr;
    for (const ControlSpec& spec : MainWindowControls()) {
        QWidget* control = CreateControl(spec);
        QRect pixels = units.ToPixels(spec.place);
        if (spec.kind == ControlKind::ComboBox) {
            // The template height is that of the dropped-down list; the
            // closed box is as tall as its font needs.
            pixels.setHeight(std::min(pixels.height(), control->sizeHint().height()));
        }
        control->setGeometry(pixels);
        if (spec.kind == ControlKind::PushButton && spec.multiLineCaption) {
            auto* button = static_cast<QPushButton*>(control);
            button->setText(FitMultiLineCaption(button->text(), button->fontMetrics(), pixels.width()));
        }
        if (spec.label != nullptr) AddLabel(spec, pixels, units);
        if (control->focusPolicy() & Qt::TabFocus) {
            if (previous != nullptr) QWidget::setTabOrder(previous, control);
            previous = control;
        }
    }
    BuildStatusLine(units);
}

QWidget* CVantorDlg::CreateControl(const ControlSpec& spec) {
    QWidget* control = nullptr;
    switch (spec.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(QString::fromUtf8(spec.caption), this);
            // Enter clicks the push button that holds the focus (see
            // keyPressEvent); no button is a default that Enter elsewhere
            // would click.
            button->setAutoDefault(false);
            button->setFocusPolicy(Qt::StrongFocus);
            control = button;
            break;
        }
        case ControlKind::LineEdit: {
            auto* edit = new QLineEdit(this);
            if (spec.digitsOnly) edit->installEventFilter(digitFilter_);
            control = edit;
            break;
        }
        case ControlKind::LogEdit:
            log_ = new OperationLogView(this);
            control = log_;
            break;
        case ControlKind::ProgressBar:
            progress_ = new QProgressBar(this);
            progress_->setTextVisible(false);
            progress_->setRange(0, 100);
            progress_->setValue(0);
            progress_->setFocusPolicy(Qt::NoFocus);
            control = progress_;
            break;
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(this);
            combo->setEditable(true);
            // The lists are filled by the program; typing into the edit
            // field neither adds entries nor reorders them.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setFocusPolicy(Qt::StrongFocus);
            if (spec.id == kDeviceList) deviceList_ = combo;
            if (spec.id == kColourSystemList) colourSystems_ = combo;
            control = combo;
            break;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(QString::fromUtf8(spec.caption), this);
            group->setObjectName(QStringLiteral("parametersGroup"));
            group->setFocusPolicy(Qt::NoFocus);
            group->setEnabled(false);
            // Only a frame: it lies under the controls it surrounds and never
            // takes their clicks.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->lower();
            return group;
        }
    }
    control->setObjectName(ObjectNameFor(spec.id));
    control->setProperty(kControlIdProperty, spec.id);
    return control;
}

void CVantorDlg::AddLabel(const ControlSpec& spec, const QRect& controlPixels, const DialogUnits& units) {
    auto* label = new QLabel(QString::fromUtf8(spec.label), this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setObjectName(QStringLiteral("label%1").arg(spec.id));
    label->setBuddy(Control(spec.id));
    const int left = units.ToPixelsX(spec.labelLeft);
    const int right = controlPixels.left() - units.ToPixelsX(kLabelGapDlu);
    label->setGeometry(left, controlPixels.top(), right - left, controlPixels.height());
}

void CVantorDlg::BuildStatusLine(const DialogUnits& units) {
    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("statusWords"));
    statusLine_->setTextFormat(Qt::PlainText);
    statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLine_->setFocusPolicy(Qt::NoFocus);
    statusLine_->setGeometry(units.ToPixels(kStatusLinePlace));
}

QWidget* CVantorDlg::Control(int id) const {
    return findChild<QWidget*>(ObjectNameFor(id), Qt::FindDirectChildrenOnly);
}

QLineEdit* CVantorDlg::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }

QString CVantorDlg::RawLog() const { return events_->RawLog(); }

void CVantorDlg::OnInitDialog() { presenter_->Start(); }

void CVantorDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // As the dialog technicians know: Enter clicks the push button that holds
    // the focus and otherwise closes the window, never clicking a button that
    // merely sits next to the edit.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr) {
        if (button->isEnabled()) button->click();
        return;
    }
    if (!OperationRunning()) accept();
}

void CVantorDlg::closeEvent(QCloseEvent* event) {
    // A write cut off half way leaves a unit with broken flash.
    if (OperationRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CVantorDlg::reject() {
    if (OperationRunning()) return;
    QDialog::reject();
}

}  // namespace kestrane::app
