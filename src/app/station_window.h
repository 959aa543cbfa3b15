#pragma once

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/pacer.h"
#include "base/timeline.h"
#include "frontend/backend_stack.h"
#include "station/station.h"
#include "station/station_setup.h"
#include "station/stop_signals.h"

namespace kestrane::line {
class RecordSender;
}

class QFrame;
class QGridLayout;
class QLabel;
class QProgressBar;
class QSocketNotifier;

Q_DECLARE_METATYPE(std::vector<kestrane::station::SlotView>)
Q_DECLARE_METATYPE(kestrane::station::StationTotals)
Q_DECLARE_METATYPE(kestrane::station::StationEvent)
Q_DECLARE_METATYPE(kestrane::station::Station::Ran)

namespace kestrane::app {

// Hands what the station tells, from whichever thread tells it, to the
// window's thread as queued signals: no widget is touched elsewhere.
class StationRelay final : public QObject, public station::StationObserver {
    Q_OBJECT
public:
    StationRelay();
    void Changed(const std::vector<station::SlotView>& views, const station::StationTotals& totals) override;
    void Happened(const station::StationEvent& event) override;

signals:
    void slotsChanged(std::vector<kestrane::station::SlotView> views, kestrane::station::StationTotals totals);
    void eventHappened(kestrane::station::StationEvent event);
    void stationEnded(kestrane::station::Station::Ran ran);
};

// The production station's own window: one tile per slot, coloured by its
// state, and the totals. The station runs on a thread of its own. Closing
// the window asks the station to stop (the units in progress are finished);
// closing it again aborts them. Ctrl-C in the terminal it was started from,
// or SIGTERM, counts as closing it.
class StationWindow final : public QWidget {
    Q_OBJECT
public:
    explicit StationWindow(const QString& setName);
    ~StationWindow() override;

    // Where the station is to report; give it to StationSetup::Open.
    station::StationObserver& Observer() { return relay_; }
    // The station this window shows; Start runs it on a thread of its own.
    // `line`: the setup's sender to the line's database, when it has one.
    void SetStation(std::unique_ptr<station::StationSetup> setup, line::RecordSender* line = nullptr);
    void Start();
    // A line under the tiles, e.g. about the record file.
    void ShowNote(const QString& text);

    // What the tiles and lines show, for tests and the pictures.
    static QColor StateColour(station::SlotView::State state);
    QFrame* Tile(const QString& slot) const;
    QString TotalsText() const;
    QString StatusText() const;
    bool Ended() const { return ended_; }
    // 0 when every unit worked was verified, 1 otherwise.
    int ExitStatus() const { return exitStatus_; }

signals:
    // The station has ended; the tiles show its last state.
    void ended();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TileWidgets {
        QFrame* frame = nullptr;
        QLabel* state = nullptr;
        QLabel* step = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* serial = nullptr;
        QLabel* detail = nullptr;
        QLabel* advice = nullptr;
        QLabel* again = nullptr;
    };

    void WatchStopSignals();
    void ShowSlots(const std::vector<station::SlotView>& views, const station::StationTotals& totals);
    void ShowEvent(const station::StationEvent& event);
    void StationEnded(const station::Station::Ran& ran);
    TileWidgets& TileFor(const std::string& slot);
    void PlaceTiles();
    static void ShowTile(TileWidgets& tile, const station::SlotView& view);

    StationRelay relay_;
    std::unique_ptr<station::StopSignals> stopSignals_;
    std::unique_ptr<QSocketNotifier> stopSignalNotifier_;  // goes before the descriptor it watches
    std::unique_ptr<station::StationSetup> setup_;
    line::RecordSender* line_ = nullptr;  // the setup's
    std::thread runner_;
    std::map<std::string, TileWidgets, station::PortOrder> tiles_;
    QGridLayout* tileGrid_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* database_ = nullptr;  // whether the line's database answers, once it did not
    int stopRequests_ = 0;
    int working_ = 0;  // units in progress, as last shown
    bool ended_ = false;
    int exitStatus_ = 1;
};

// Sets a station window up on `stack` as both front ends set a station up:
// the hot-plug monitor, the record file, the units' steps; Start() is left
// to the caller. The error is for an "Error Message" box; nothing was
// touched then.
struct StationWindowOpened {
    std::unique_ptr<StationWindow> window;
    std::string error;
};
StationWindowOpened OpenStationWindow(const station::StationRequest& request, frontend::BackendStack& stack,
                                      EventTimeline& timeline, Clock& clock, const Settings& settings);

}  // namespace kestrane::app
