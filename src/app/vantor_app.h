#pragma once

#include <QApplication>
#include <string>

namespace kestrane::app {

// What `kestrane-toolkit --version` prints: also the Qt it runs on. Needs no
// QApplication, so it works without a display.
std::string ToolkitVersionText();

// Reads the options and runs the main window, or with --station the
// production station's window, until it closes. Returns the process's exit
// status: 0 after the main window closed (the station: every unit worked
// was verified, else 1), 1 when the hardware could not be set up, 2 for a
// usage error or a station's input file that cannot be used.
int RunToolkit(int& argc, char** argv);

// Whether the arguments ask for the production station's window.
bool AsksForStation(int argc, char** argv);

// Whether the arguments ask for the help, and its text: both need no
// QApplication, so the help is there without a display too.
bool AsksForHelp(int argc, char** argv);
std::string ToolkitHelpText();

// The application object: reads the options, sets up the hardware (attached
// or simulated) and runs the main window until it closes.
class CVantorApp final : public QApplication {
    Q_OBJECT
public:
    CVantorApp(int& argc, char** argv);

    // Returns the process's exit status: 0 after the window closed, 1 when
    // the hardware could not be set up, 2 for a usage error.
    int InitInstance();

private:
    int& argc_;
    char** argv_;
};

}  // namespace kestrane::app
