#pragma once

// The four windows wired as the program wires them, shown offscreen at a
// working size, for the benchmarks that time the window.

#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/QtUserDialogs.h"
#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "sim/SimTransport.h"

struct BenchWindow {
    BenchWindow() {
        form1.SetDialogs(&form2, &form3, &form4);
        form1.FormCreate();
        form1.resize(1200, 760);
        form1.show();
    }
    kelvra::QtUserDialogs dialogs;
    kelvra::TForm1 form1{dialogs};
    kelvra::TForm2 form2{&form1};
    kelvra::TForm3 form3{form1.options(), [] {}, [] {}, &form1};
    kelvra::TForm4 form4{dialogs, &form1};

    // The connection dialog set to `unit` at 115200 baud and a 250 ms period.
    void ConnectTo(const kelvra::sim::SimTransport& unit) {
        form4.SelectPort(QString::fromStdString(unit.slavePath()));
        form4.ComboBox_BAUDRATE_->setCurrentIndex(4);  // 115200
        form4.ComboBox_FREQ_->setCurrentIndex(0);      // "0,25" s
    }

    // Presses "Опрос модуля контроллера", lets the run go on for `seconds`
    // and releases the button again.
    void RunFor(int seconds) {
        form1.SpeedButton_CONNECT_->click();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        form1.SpeedButton_CONNECT_->click();  // released: the run ends
    }
};

// A simulated unit of 200 cells answering at the pace of a real line at
// 115200 baud; nothing when it cannot start (said on standard error).
inline std::unique_ptr<kelvra::sim::SimTransport> StartPacedUnit() {
    kelvra::sim::UnitConfig config;
    config.cells = 200;
    kelvra::sim::SimTransport::Options options;
    options.pace = true;
    options.baud = 115200;
    auto unit = std::make_unique<kelvra::sim::SimTransport>(config, options);
    if (!unit->Start()) {
        std::fprintf(stderr, "cannot start the simulated unit: %s\n", unit->errorText().c_str());
        return nullptr;
    }
    return unit;
}

// Whether a request starts a cycle: the read of block 1, 50 registers from 0.
inline bool StartsACycle(const std::vector<std::uint8_t>& frame) {
    return frame.size() >= 6 && frame[2] == 0 && frame[3] == 0 && frame[5] == 50;
}
