#include "app/station_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <iostream>

#include "app/window_style.h"
#include "frontend/line_link.h"

namespace kestrane::app {

using station::SlotView;
using State = station::SlotView::State;

namespace {

constexpr int kTileColumns = 4;

QString StateTitle(State state) {
    QString name = QString::fromUtf8(station::SlotStateName(state));
    // The check comes first because an empty name has no first character to change.
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

}  // namespace

// A queued signal keeps copies of its arguments until the receiving thread handles it, so their
// types are registered with Qt's meta-type system before a signal can go out.
StationRelay::StationRelay() {
    qRegisterMetaType<std::vector<station::SlotView>>();
    qRegisterMetaType<station::StationTotals>();
    qRegisterMetaType<station::StationEvent>();
    qRegisterMetaType<station::Station::Ran>();
}

void StationRelay::Changed(const std::vector<station::SlotView>& views, const station::StationTotals& totals) {
    emit slotsChanged(views, totals);
}

void StationRelay::Happened(const station::StationEvent& event) { emit eventHappened(event); }

namespace {

// A label's text comes from a unit, a file or the database: a serial that
// reads as markup is shown as the characters it is, never drawn or loaded.
void PlainTextOnly(QLabel* label) { label->setTextFormat(Qt::PlainText); }

}  // namespace

StationWindow::StationWindow(const QString& setName) {
    setWindowFlags(Qt::Window);
    setWindowTitle(QStringLiteral("Kestrane Toolkit - Production station - %1").arg(setName));
    setWindowIcon(ToolkitIcon());
    auto* layout = new QVBoxLayout(this);
    tileGrid_ = new QGridLayout();
    tileGrid_->setSpacing(8);
    layout->addLayout(tileGrid_);
    waiting_ = new QLabel(QStringLiteral("Waiting for units: plug them in; each is worked as it arrives."), this);
    layout->addWidget(waiting_);
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("totals"));
    QFont bold = totals_->font();
    bold.setBold(true);
    totals_->setFont(bold);
    totals_->setText(QString::fromStdString(station::TotalsText({})));
    layout->addWidget(totals_);
    status_ =
        new QLabel(QStringLiteral("Running. Take a unit out when its tile is green; close the window to stop."), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);
    database_ = new QLabel(this);
    database_->setObjectName(QStringLiteral("database"));
    database_->setWordWrap(true);
    database_->hide();
    layout->addWidget(database_);
    layout->addStretch(1);
    for (QLabel* label : {waiting_, totals_, status_, note_, database_}) PlainTextOnly(label);

    // Queued: the relay is called on the station's threads.
    connect(&relay_, &StationRelay::slotsChanged, this, &StationWindow::ShowSlots, Qt::QueuedConnection);
    connect(&relay_, &StationRelay::eventHappened, this, &StationWindow::ShowEvent, Qt::QueuedConnection);
    connect(&relay_, &StationRelay::stationEnded, this, &StationWindow::StationEnded, Qt::QueuedConnection);
}

StationWindow::~StationWindow() {
    // The thread is not joinable if Start was never called or StationEnded has already joined it;
    // then nothing is left to stop.
    if (runner_.joinable()) {
        // The window goes before the station ended: the units in progress are
        // interrupted (and recorded so) rather than left half done unseen.
        setup_->Get().RequestStop();
        // The second request turns "finish the units" into "abort them", as a second close does.
        // With one alone, the join below would wait for the units to finish.
        setup_->Get().RequestStop();
        // The thread uses the station and the relay, so it must be over before the members go;
        // destroying a joinable std::thread would also end the program.
        runner_.join();
    }
}

void StationWindow::SetStation(std::unique_ptr<station::StationSetup> setup, line::RecordSender* line) {
    setup_ = std::move(setup);
    line_ = line;
}

void StationWindow::Start() {
    station::Station& station = setup_->Get();
    status_->setText(QStringLiteral("Running; records go to %1. Take a unit out when its tile is green; close the "
                                    "window to stop.")
                         .arg(QString::fromStdString(setup_->RecordPath())));
    WatchStopSignals();
    runner_ = std::thread([this, &station] {
        station::Station::Ran ran = station.Run();
        // What still waits for the line's database gets its moment, off the window's thread.
        if (line_) {
            frontend::DrainLine(*line_);
            ran.totals.waitingForDatabase = line_->Waiting();
        }
        emit relay_.stationEnded(ran);
    });
}

// Before the station's threads start, so that they leave the signals to the
// descriptor.
void StationWindow::WatchStopSignals() {
    stopSignals_ = std::make_unique<station::StopSignals>();
    // Without a valid descriptor there is nothing to watch, and the window is stopped by closing
    // it.
    if (stopSignals_->Descriptor() < 0) return;
    stopSignalNotifier_ = std::make_unique<QSocketNotifier>(stopSignals_->Descriptor(), QSocketNotifier::Read);
    // Each successful Take counts as one close, so a second one during the run aborts the units
    // just as a second click would.
    connect(stopSignalNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        while (stopSignals_->Take()) close();
    });
}

// The newest note replaces the one before, including warnings shown at opening.
void StationWindow::ShowNote(const QString& text) {
    note_->setText(text);
    note_->show();
}

QColor StationWindow::StateColour(State state) {
    switch (state) {
        case State::Empty: return QColor(0xe4, 0xe4, 0xe4);
        case State::Waiting: return QColor(0xf4, 0xf4, 0xf4);
        case State::Busy: return QColor(0xff, 0xd9, 0x66);
        case State::Working: return QColor(0x9f, 0xc5, 0xf8);
        case State::Verified: return QColor(0x8c, 0xd6, 0x88);
        case State::Failed: return QColor(0xf0, 0x84, 0x84);
        case State::Unplugged: return QColor(0xf6, 0xb2, 0x6b);
        case State::Interrupted: return QColor(0xc9, 0xb3, 0xe6);
        case State::NotTaken: return QColor(0xd0, 0xd0, 0xd0);
    }
    // Reached only by a value outside the listed states, which gets the colour of an empty port.
    // With no default case, the compiler can point out a state added without a colour.
    return QColor(0xe4, 0xe4, 0xe4);
}

// Looks up without creating, unlike TileFor: a port that has not been reported yet gives null.
QFrame* StationWindow::Tile(const QString& slot) const {
    const auto found = tiles_.find(slot.toStdString());
    return found == tiles_.end() ? nullptr : found->second.frame;
}

QString StationWindow::TotalsText() const { return totals_->text(); }
QString StationWindow::StatusText() const { return status_->text(); }

StationWindow::TileWidgets& StationWindow::TileFor(const std::string& slot) {
    const auto found = tiles_.find(slot);
    if (found != tiles_.end()) return found->second;
    TileWidgets tile;
    tile.frame = new QFrame(this);
    tile.frame->setObjectName(QString::fromStdString("slot " + slot));
    tile.frame->setFrameShape(QFrame::Box);
    tile.frame->setAutoFillBackground(true);
    tile.frame->setMinimumWidth(210);
    auto* layout = new QVBoxLayout(tile.frame);
    auto* title = new QLabel(QStringLiteral("Port %1").arg(QString::fromStdString(slot)), tile.frame);
    PlainTextOnly(title);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    const auto addLabel = [&tile, layout](const char* name) {
        auto* label = new QLabel(tile.frame);
        PlainTextOnly(label);
        label->setObjectName(QString::fromLatin1(name));
        layout->addWidget(label);
        return label;
    };
    tile.state = addLabel("state");
    QFont large = tile.state->font();
    large.setPointSize(large.pointSize() + 4);
    large.setBold(true);
    tile.state->setFont(large);
    tile.step = addLabel("step");
    tile.progress = new QProgressBar(tile.frame);
    tile.progress->setObjectName(QStringLiteral("progress"));
    tile.progress->setRange(0, 100);
    layout->addWidget(tile.progress);
    tile.serial = addLabel("serial");
    tile.detail = addLabel("detail");
    tile.detail->setWordWrap(true);
    tile.detail->setMinimumHeight(2 * tile.detail->fontMetrics().lineSpacing());
    tile.advice = addLabel("advice");
    tile.advice->setWordWrap(true);
    QFont adviceFont = tile.advice->font();
    adviceFont.setBold(true);
    tile.advice->setFont(adviceFont);
    tile.again = addLabel("again");
    tile.again->setText(QStringLiteral("Programmed again"));
    // Every tile keeps room for every line, so tiles neither jump nor clip as lines come and go.
    for (QWidget* line :
         {static_cast<QWidget*>(tile.step), static_cast<QWidget*>(tile.progress), static_cast<QWidget*>(tile.detail),
          static_cast<QWidget*>(tile.advice), static_cast<QWidget*>(tile.again)}) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
    }
    TileWidgets& added = tiles_.emplace(slot, tile).first->second;
    PlaceTiles();
    return added;
}

// In port order, whatever order the units arrived in.
void StationWindow::PlaceTiles() {
    // A new port can shift the tiles after it, so all frames leave the grid first. Removing them
    // from the layout does not delete them.
    for (auto& [slot, tile] : tiles_) tileGrid_->removeWidget(tile.frame);
    int index = 0;
    for (auto& [slot, tile] : tiles_) {
        // With four columns, index 5 lands in row 1, column 1, counted from zero.
        tileGrid_->addWidget(tile.frame, index / kTileColumns, index % kTileColumns);
        ++index;
    }
}

void StationWindow::ShowTile(TileWidgets& tile, const SlotView& view) {
    QPalette palette = tile.frame->palette();
    palette.setColor(QPalette::Window, StateColour(view.state));
    tile.frame->setPalette(palette);
    tile.frame->setProperty("state", QString::fromUtf8(station::SlotStateName(view.state)));
    tile.state->setText(StateTitle(view.state));
    tile.step->setText(QString::fromStdString(view.step));
    tile.step->setVisible(!view.step.empty());
    tile.progress->setVisible(view.percent >= 0);
    // A negative percent means there is no progress to show: the bar is hidden and its old value
    // stays unseen.
    if (view.percent >= 0) tile.progress->setValue(view.percent);
    // An empty port's last unit is named in the detail.
    const bool noUnit = view.serial.empty() || view.state == State::Empty;
    tile.serial->setText(noUnit ? QStringLiteral("No unit")
                                : QStringLiteral("Serial %1").arg(QString::fromStdString(view.serial)));
    // For a unit pulled out or interrupted the detail is the step it reached.
    const bool reached = view.state == State::Unplugged || view.state == State::Interrupted;
    // An unplugged unit with detail "download" reads "during download"; an empty detail gets no
    // prefix and its line is hidden.
    tile.detail->setText(
        QString::fromStdString(reached && !view.detail.empty() ? "during " + view.detail : view.detail));
    tile.detail->setVisible(!view.detail.empty());
    QString advice = QString::fromStdString(view.advice);
    if (!advice.isEmpty()) advice[0] = advice[0].toUpper();
    tile.advice->setText(advice);
    tile.advice->setVisible(!view.advice.empty());
    tile.again->setVisible(view.programmedAgain);
}

// Ports missing from the list keep their tiles as they are, so an empty list, as StationEnded
// passes, refreshes the totals alone.
void StationWindow::ShowSlots(const std::vector<SlotView>& views, const station::StationTotals& totals) {
    const std::size_t tilesBefore = tiles_.size();
    for (const SlotView& view : views) ShowTile(TileFor(view.slot), view);
    waiting_->setVisible(tiles_.empty());
    // New tiles get their room rather than squeezing the others.
    if (tiles_.size() != tilesBefore && !isMaximized() && !isFullScreen()) resize(size().expandedTo(sizeHint()));
    totals_->setText(QString::fromStdString(station::TotalsText(totals)));
    // Kept for closeEvent, which tells the person how many units are still finishing.
    working_ = totals.working;
}

void StationWindow::ShowEvent(const station::StationEvent& event) {
    if (event.kind == station::StationEvent::Kind::DatabaseLost ||
        event.kind == station::StationEvent::Kind::DatabaseBack) {
        const bool lost = event.kind == station::StationEvent::Kind::DatabaseLost;
        database_->setText(QString::fromStdString(event.text));
        database_->setStyleSheet(lost ? QStringLiteral("color: #b05000; font-weight: bold;") : QString());
        database_->show();
    }
    if (event.kind == station::StationEvent::Kind::RecordError) {
        // Kept where the line's software can still take it: not lost with the file.
        if (!event.record.empty()) std::cerr << "record not written: " << event.record << std::endl;
        ShowNote(QStringLiteral("The record of port %1 could not be written: %2")
                     .arg(QString::fromStdString(event.slot), QString::fromStdString(event.text)));
        note_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    }
}

void StationWindow::StationEnded(const station::Station::Ran& ran) {
    runner_.join();
    ended_ = true;
    // Records left waiting are a run not done: the line does not have them.
    const std::vector<std::string> recordsLeft =
        line_ ? frontend::RecordsLeft(*line_, setup_->RecordPath()) : std::vector<std::string>{};
    exitStatus_ = ran.error.empty() && ran.result.AllVerified() && recordsLeft.empty() ? 0 : 1;
    ShowSlots({}, ran.totals);
    if (!ran.error.empty()) {
        std::cerr << "error: " << ran.error << '\n';
        status_->setText(QStringLiteral("The station could not run: %1").arg(QString::fromStdString(ran.error)));
    } else {
        // Said where a line's script that started the window reads it too.
        std::vector<std::string> reasons = station::NotAllVerifiedReasons(ran.result, setup_->RecordPath());
        reasons.insert(reasons.end(), recordsLeft.begin(), recordsLeft.end());
        QStringList lines;
        for (const std::string& reason : reasons) {
            std::cerr << "error: " << reason << '\n';
            lines << QString::fromStdString(reason);
        }
        status_->setText(lines.isEmpty() ? QStringLiteral("The station has ended.")
                                         : QStringLiteral("The station has ended: %1.").arg(lines.join("; ")));
    }
    emit ended();
    if (stopRequests_ > 0) close();
}

void StationWindow::closeEvent(QCloseEvent* event) {
    // Closes at once when the station has ended or was never started.
    if (ended_ || !runner_.joinable()) {
        event->accept();
        return;
    }
    event->ignore();
    // The first close lets the units in progress finish and the second aborts them. The count also
    // tells StationEnded that the window should close by itself.
    ++stopRequests_;
    setup_->Get().RequestStop();
    status_->setText(stopRequests_ == 1
                         ? QStringLiteral("Stopping: %1 unit(s) finishing; boards plugged in now are not taken. The "
                                          "window closes when they are done; close it again to abort them "
                                          "mid-flash (recorded as interrupted).")
                               .arg(working_)
                         : QStringLiteral("Aborting the units in progress; they are recorded as interrupted."));
}

StationWindowOpened OpenStationWindow(const station::StationRequest& request, frontend::BackendStack& stack,
                                      EventTimeline& timeline, Clock& clock, const Settings& settings) {
    frontend::BackendStack::Monitor hotplug = stack.MakeHotplugMonitor(timeline);
    if (!hotplug.monitor) return {nullptr, hotplug.error};
    frontend::LineLink line;
    if (!request.recordDb.empty()) {
        line = frontend::ConnectLine(request.recordDb, request.record, station::StationNameFor(request));
        if (!line.error.empty()) return {nullptr, line.error};
    }
    line::RecordSender* const sender = line.sender.get();
    auto window = std::make_unique<StationWindow>(QString::fromStdString(request.file));
    station::StationSetup::Opened opened =
        station::StationSetup::Open(request, std::move(hotplug.monitor), stack.Hid(), stack.Usb(), timeline, clock,
                                    stack.ParameterCodePage(), settings, window->Observer(), std::move(line.sender));
    if (!opened.setup) return {nullptr, opened.error};
    opened.warnings.insert(opened.warnings.end(), line.warnings.begin(), line.warnings.end());
    std::string notes;
    for (const std::string& warning : opened.warnings) {
        std::cerr << "warning: " << warning << '\n';
        notes += (notes.empty() ? "" : "\n") + warning;
    }
    if (!notes.empty()) window->ShowNote(QString::fromStdString(notes));
    window->SetStation(std::move(opened.setup), sender);
    return {std::move(window), {}};
}

}  // namespace kestrane::app
