#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "trace/trace_reader.h"

namespace kestrane {

// Units and boot-mode devices that answer as the ones in a trace did: the
// same list entries, echoes, errors and time-outs, exchange by exchange. Each
// device follows its own exchanges in recorded order, so the units of a
// parallel batch replay side by side. The first exchange the tool makes that
// the recording does not have stops the replay: it and every later call
// fail, and Divergence() tells where and how. Safe for several threads; the
// backends and what they open must not outlive it.
class TraceReplay {
public:
    // The pacer is where recorded time-outs are waited out. An error is for
    // the person at the tool.
    static Result<std::unique_ptr<TraceReplay>> FromFile(const std::string& path, Pacer& pacer);
    static Result<std::unique_ptr<TraceReplay>> FromContents(TraceContents contents, Pacer& pacer);
    ~TraceReplay();
    TraceReplay(const TraceReplay&) = delete;
    TraceReplay& operator=(const TraceReplay&) = delete;

    HidBackend& Hid();
    UsbBackend& Usb();

    // Empty while the tool does what the recording did.
    std::string Divergence() const;
    // What the recording still holds that the tool did not send (the
    // earliest such exchange); empty when everything was replayed.
    std::string Unsent() const;
    // Called once, at the first divergence, on the thread that made the call.
    void OnDivergence(std::function<void(const std::string&)> handler);

    // Backend side.
    struct Answer {
        const TraceRecord* record = nullptr;  // null: the replay has stopped
    };
    Answer Next(const TraceRecord& sent);
    std::vector<HidDeviceInfo> Units() const;
    // The boot-mode devices the recording still has to open, in index order.
    std::vector<UsbPortPath> BootDevicePorts() const;
    // The recorded name of the device the tool opens in `port`; a name the
    // recording does not have when none waits there.
    std::string RecordedBootDevice(const UsbPortPath& port) const;
    // Where a usb-open line says its device was plugged in; traces of older
    // versions name no port, so one is made up from the index.
    static UsbPortPath RecordedPort(const TraceRecord& record);
    Pacer& ReplayPacer() { return pacer_; }

private:
    TraceReplay(std::vector<TraceRecord> records, Pacer& pacer);
    struct Track {
        std::vector<std::size_t> exchanges;  // indexes into records_, closes left out
        std::size_t next = 0;
    };
    static std::string TrackKey(const TraceRecord& record);
    // The backends that answer from the recording (replay_backends.cpp).
    static std::unique_ptr<HidBackend> MakeHidBackend(TraceReplay& replay);
    static std::unique_ptr<UsbBackend> MakeUsbBackend(TraceReplay& replay);

    const std::vector<TraceRecord> records_;
    Pacer& pacer_;
    mutable std::mutex mutex_;
    std::map<std::string, Track> tracks_;
    std::string divergence_;
    std::function<void(const std::string&)> onDivergence_;
    std::unique_ptr<HidBackend> hid_;
    std::unique_ptr<UsbBackend> usb_;
};

}  // namespace kestrane
