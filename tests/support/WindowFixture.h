#pragma once

// The main window with its three dialogs, built and wired as the program
// builds them at start-up, every message box going through scripted dialogs;
// and the simulated unit on a pseudo-terminal the window talks to.

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "sim/SimTransport.h"
#include "support/PollRun.h"
#include "support/Recorders.h"

namespace kelvra::testing {

// Short link waits, so that a silent unit is reported within the test's time.
inline LinkTimings FastLinkTimings() {
    using namespace std::chrono_literals;
    LinkTimings t;
    t.silence = 400ms;
    t.extraWait = 0ms;
    t.frameDelayOverride = 20ms;
    return t;
}

// Runs the event loop until `done` holds; false when `timeoutMs` passed first.
template <typename F>
bool WaitFor(F&& done, int timeoutMs = 15000, int stepMs = 20) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(stepMs);
    }
    return true;
}

// A grid's cells as text, row by row.
inline std::vector<QStringList> Texts(const StringGrid* grid) {
    std::vector<QStringList> rows;
    for (int r = 0; r < grid->RowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid->ColCount(); ++c)
            row << grid->Cell(c, r);
        rows.push_back(row);
    }
    return rows;
}

// TForm1 and TForm2/3/4 over scripted dialogs. The window is made with
// Create(), so that a test can set the clock or the transaction timings first.
struct WindowForms {
    explicit WindowForms(PortFactory ports = MakeSystemSerialPort,
                         LinkTimings timings = FastLinkTimings(), bool diagnostic = false)
        : form1(dialogs, std::move(ports), timings, diagnostic) {}
    ~WindowForms() { form1.link().CloseLink(); }
    WindowForms(const WindowForms&) = delete;
    WindowForms& operator=(const WindowForms&) = delete;

    // Hands the window its dialogs and creates it, as at start-up.
    void Create() {
        form1.SetDialogs(&form2, &form3, &form4);
        form1.FormCreate();
    }

    ScriptedDialogs dialogs;
    TForm1 form1;
    TForm2 form2{&form1};
    TForm3 form3{form1.options(), [this] { form1.SetupGrids(); },
                 [this] { form1.RefillForValueMode(); }, &form1};
    TForm4 form4{dialogs, &form1};
};

// Runs `f` on the unit behind `transport`, the unit's lock held.
template <typename F>
void OnUnit(sim::SimTransport& transport, F&& f) {
    transport.WithUnit([&](sim::SimulatedUnit& u) {
        f(u);
        return 0;
    });
}

// The simulated unit on a pseudo-terminal of its own, its model held still.
inline std::unique_ptr<sim::SimTransport> StartFrozenUnit() {
    return PlugIn({}, true);
}

}  // namespace kelvra::testing
