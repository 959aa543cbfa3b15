/*
 * Runs a simulated world of USB units and boot-mode devices as gadgets, each on its own device
 * controller, until SIGINT or SIGTERM. RunGadgets checks the options, creates the world and hands
 * it to a Host, whose Start makes the gadgets and whose Run serves them from one poll loop on one
 * thread. The gadgets refer to devices inside the world, so the Host is destroyed first and the
 * world's state is saved after that. A boot-mode device that starts its image is replaced, while
 * the loop runs, by a unit on the same controller.
 */
#include "gadget/gadget_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/pacer.h"
#include "gadget/boot_gadget.h"
#include "gadget/hid_unit_gadget.h"
#include "sim/sim_world.h"

namespace kestrane::gadget {
namespace {

// Takes the whole text or nothing: "12" gives 12, while "", "12x", "-1" and a number too large for
// int give nullopt.
std::optional<int> ParseCount(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Shorter names first, then by character, which puts numbered names with a common prefix in
// numeric order: "dummy_udc.2" (11 characters) comes before "dummy_udc.10" (12), where plain
// string order would reverse them.
bool NaturalLess(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Signals arrive as readable data on one descriptor, in the same poll as the devices.
class SignalChannel {
public:
    SignalChannel() {
        sigemptyset(&mask_);
        for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&mask_, signal);
        // Blocking comes first: an unblocked signal would still take its default action, which
        // ends the process, instead of waiting to be read from the descriptor.
        sigprocmask(SIG_BLOCK, &mask_, nullptr);
        fd_ = signalfd(-1, &mask_, SFD_CLOEXEC);
    }
    ~SignalChannel() {
        if (fd_ >= 0) ::close(fd_);
        sigprocmask(SIG_UNBLOCK, &mask_, nullptr);
    }
    int Fd() const { return fd_; }
    // Takes one pending signal; others stay readable for the next poll. A failed read gives 0,
    // which OnSignal ignores.
    int Take() {
        signalfd_siginfo info{};
        if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
        return static_cast<int>(info.ssi_signo);
    }

private:
    sigset_t mask_{};
    int fd_ = -1;
};

// Owns the gadgets and maps poll results back to them by position. It keeps references to the
// options, the world and the log, so these must outlive it.
class Host {
public:
    Host(const HostOptions& options, sim::SimWorld& world, std::vector<std::string> udcs, std::ostream& log)
        : options_(options), world_(world), udcs_(std::move(udcs)), log_(log) {}

    std::string Start() {
        // Controllers are dealt out in order, units first. With 2 units and 1 boot-mode device,
        // the units get udcs_[0] and udcs_[1], and the boot-mode device gets udcs_[2]. RunGadgets
        // has made sure the list is long enough.
        for (int i = 0; i < world_.HidUnitCount(); ++i) {
            if (auto error = AddUnit(world_.HidUnit(i), udcs_[static_cast<std::size_t>(i)]); !error.empty())
                return error;
        }
        for (int j = 0; j < world_.BootDeviceCount(); ++j) {
            BootGadgetOptions boot{options_.configfsRoot, udcs_[static_cast<std::size_t>(world_.HidUnitCount() + j)],
                                   options_.mountRoot, options_.manufacturer};
            auto made = BootGadget::Create(world_.BootDevice(j), boot);
            if (!made.gadget) return "boot-mode device " + std::to_string(j) + ": " + made.error;
            log_ << "boot-mode device " << j << " on " << boot.udc << std::endl;
            boots_.push_back(std::move(made.gadget));
        }
        return {};
    }

    void Run() {
        SignalChannel signals;
        if (signals.Fd() < 0) {
            log_ << "error: cannot take signals: " << std::strerror(errno) << std::endl;
            return;
        }
        log_ << "ready: " << units_.size() << " units, " << boots_.size() << " boot-mode devices" << std::endl;
        for (;;) {
            // Rebuilt on each pass, because gadgets come and go and quiet times run out. The order
            // matters below: the signal descriptor at 0, then the units, then the boot-mode
            // devices.
            std::vector<pollfd> waits{{signals.Fd(), POLLIN, 0}};
            for (const auto& unit : units_) waits.push_back({unit->Fd(), POLLIN, 0});
            const auto now = std::chrono::steady_clock::now();
            int timeout = -1;  // milliseconds until a quiet boot-mode device is read again
            for (const auto& boot : boots_) {
                const auto quietUntil = boot->QuietUntil();
                // A negative descriptor is left out of the poll.
                waits.push_back({quietUntil > now ? -1 : boot->Fd(), POLLIN, 0});
                // A device that is quiet for good has max() here and must not set a timeout.
                if (quietUntil > now && quietUntil != std::chrono::steady_clock::time_point::max()) {
                    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and
                    // the loop would spin until the quiet time ended. The shortest wait of all
                    // devices wins.
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(quietUntil - now).count();
                    timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
                }
            }
            if (::poll(waits.data(), waits.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                log_ << "error: poll failed: " << std::strerror(errno) << std::endl;
                return;
            }
            if (waits[0].revents & POLLIN) {
                if (!OnSignal(signals.Take())) return;
                // Device events not handled in this pass are still pending, so the next poll
                // reports them again.
                continue;  // the sets of descriptors may have changed
            }
            // Taken before the loop because OnBoot can add a unit, while the positions in waits
            // still follow the old count. With 2 units, k = 1 and 2 are units and k = 3 is
            // boots_[0].
            const std::size_t unitCount = units_.size();
            for (std::size_t k = 1; k < waits.size(); ++k) {
                if (!(waits[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
                if (k <= unitCount) {
                    OnUnit(*units_[k - 1]);
                } else if (OnBoot(k - 1 - unitCount)) {
                    break;  // a boot gadget made way for a unit: the sets changed
                }
            }
        }
    }

private:
    std::string AddUnit(sim::SimUnit& unit, const std::string& udc) {
        UnitGadgetOptions options{options_.configfsRoot, udc, options_.manufacturer, std::nullopt};
        // Matched by the unit's index in the world, so a rule can also name a unit that appears
        // later from a boot-mode device. If several rules name one unit, the last one counts.
        for (const UnplugRule& rule : options_.unplugRules) {
            if (rule.unit == unit.Index()) options.unplugAfter = rule.reports;
        }
        auto made = HidUnitGadget::Create(unit, options);
        if (!made.gadget) return "unit " + std::to_string(unit.Index()) + ": " + made.error;
        log_ << "unit " << unit.Index() << " (" << unit.Serial() << ") on " << udc << std::endl;
        units_.push_back(std::move(made.gadget));
        return {};
    }

    void OnUnit(HidUnitGadget& unit) {
        // OnReadable can pull the unit out by itself, so the state before and after is compared to
        // log that moment once.
        const bool wasPlugged = unit.Plugged();
        Report("unit " + std::to_string(unit.Unit().Index()), unit.OnReadable());
        if (wasPlugged && !unit.Plugged()) {
            log_ << "unit " << unit.Unit().Index() << " unplugged after " << unit.ReportsAnswered() << " reports"
                 << std::endl;
        }
    }

    // True when the device left: it started its image and a unit took its
    // place, or it was pulled out.
    bool OnBoot(std::size_t index) {
        BootGadget& boot = *boots_[index];
        Report("boot-mode device " + std::to_string(boot.Device().Index()), boot.OnReadable());
        if (boot.Unplugged()) {
            log_ << "boot-mode device " << boot.Device().Index() << " pulled out" << std::endl;
            boots_.erase(boots_.begin() + static_cast<std::ptrdiff_t>(index));
            return true;
        }
        if (!boot.Started()) return false;
        // The boot loader has jumped to the image: the device leaves the bus
        // and comes back, on the same port, as a unit with firmware.
        const std::string udc = boot.Udc();
        // Both values are copied out because the erase below destroys the gadget that boot refers
        // to.
        const int device = boot.Device().Index();
        // Destroying the gadget takes it off its controller, which must be free before AddUnit
        // puts the new unit there.
        boots_.erase(boots_.begin() + static_cast<std::ptrdiff_t>(index));
        // The world's last unit is taken to be the one this device has just become.
        sim::SimUnit& unit = world_.HidUnit(world_.HidUnitCount() - 1);
        log_ << "boot-mode device " << device << " started its image" << std::endl;
        Report("boot-mode device " + std::to_string(device), AddUnit(unit, udc));
        return true;
    }

    // False ends Run. SIGUSR1 plugs in the units that are out and SIGUSR2 pulls out those that are
    // in; boot-mode devices are left as they are.
    bool OnSignal(int signal) {
        if (signal == SIGINT || signal == SIGTERM) return false;
        for (const auto& unit : units_) {
            const std::string name = "unit " + std::to_string(unit->Unit().Index());
            if (signal == SIGUSR1 && !unit->Plugged()) {
                Report(name, unit->Replug());
                log_ << name << " plugged in again" << std::endl;
            } else if (signal == SIGUSR2 && unit->Plugged()) {
                Report(name, unit->Unplug());
                log_ << name << " unplugged" << std::endl;
            }
        }
        return true;
    }

    void Report(const std::string& who, const std::string& error) {
        if (!error.empty()) log_ << "error: " << who << ": " << error << std::endl;
    }

    const HostOptions& options_;
    sim::SimWorld& world_;
    const std::vector<std::string> udcs_;
    std::ostream& log_;
    // Grows at the end and is not shortened while running, since an unplugged unit stays here for
    // SIGUSR1 to bring back.
    std::vector<std::unique_ptr<HidUnitGadget>> units_;
    std::vector<std::unique_ptr<BootGadget>> boots_;
};

}  // namespace

UnplugRuleParse ParseUnplugRule(std::string_view text) {
    const auto at = text.find('@');
    const auto reports = ParseCount(text.substr(0, at));
    // Without '@' the rule is for unit 0: "5" means 5 reports on unit 0, and "5@2" means 5 reports
    // on unit 2. "5@" is refused, because the empty text after '@' is not a count.
    const auto unit = at == std::string_view::npos ? std::optional<int>(0) : ParseCount(text.substr(at + 1));
    if (!reports || !unit) {
        return {std::nullopt, "'" + std::string(text) + "' is not N[@UNIT] (a count of reports, then a unit index)"};
    }
    return {UnplugRule{*reports, *unit}, {}};
}

std::vector<std::string> ListUdcs() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an empty list instead of an
    // exception, and RunGadgets then reports how many controllers are short.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// Returns 0 after a clean run, 2 for an unplug rule naming an impossible unit, and 1 for other
// failures.
int RunGadgets(const HostOptions& options, std::ostream& log) {
    const std::vector<std::string> udcs = options.udcs.empty() ? ListUdcs() : options.udcs;
    const int needed = options.units + options.bootDevices;
    if (static_cast<int>(udcs.size()) < needed) {
        log << "error: " << needed << " USB device controllers needed, " << udcs.size()
            << " found (load dummy_hcd with num=" << needed << ")" << std::endl;
        return 1;
    }
    for (const UnplugRule& rule : options.unplugRules) {
        // Boot-mode devices count as well, since each can turn into a unit: with 2 units and 1
        // boot-mode device, a rule may name units 0 to 2.
        if (rule.unit >= needed) {
            log << "error: --unplug-after names unit " << rule.unit << ", but only " << needed << " can exist"
                << std::endl;
            return 2;
        }
    }
    // Virtual time: the units answer at once, as the host's stack lets them. They
    // keep no copy of the reports: nothing here reads them back.
    VirtualPacer pacer;
    sim::SimOptions simOptions{options.units, options.bootDevices, options.stateDir, options.faults};
    simOptions.keepReceivedReports = false;
    auto created = sim::SimWorld::Create(simOptions, pacer);
    if (!created) {
        log << "error: " << created.Failure().message << std::endl;
        return 1;
    }
    const std::unique_ptr<sim::SimWorld> world = std::move(*created);
    int status = 0;
    {
        // The inner block ends the Host, and with it the gadgets, before the world is saved.
        Host host(options, *world, udcs, log);
        if (auto error = host.Start(); !error.empty()) {
            log << "error: " << error << std::endl;
            status = 1;
        } else {
            host.Run();
        }
    }
    // Runs after a failed start as well; a failed save alone is enough to make the status 1.
    if (const Result<void> saved = world->Save(); !saved) {
        log << "error: " << saved.Failure().message << std::endl;
        status = 1;
    }
    return status;
}

}  // namespace kestrane::gadget
