// The long exchange (the bootloader's erase) with the real QSerialPort code
// against the simulated unit: an answer that arrives in pieces is read whole.

#include <gtest/gtest.h>

#include "bootloader/BootloaderProtocol.h"
#include "link/Transactions.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// Each row reuses the one transport and only swaps the unit's faults, then builds a fresh reporter
// and Transactions, so no counters or dialogs carry over from one row to the next.
TEST(LongExchange, AnswerInPiecesIsCollectedWhole) {
    sim::UnitConfig unit;
    unit.startInBootloader = true;
    unit.eraseTime = 200ms;
    sim::SimTransport transport(unit, sim::SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    const struct {
        const char* name;
        int pieces;
    } rows[] = {{"in one piece", 1}, {"in three pieces", 3}, {"byte by byte", 6}};
    for (const auto& row : rows) {
        sim::Faults faults;
        // With splitEvery at 1 every answer is cut into splitPieces pieces, splitGap apart; with
        // six pieces and a 6-byte answer this gives one byte per piece.
        faults.splitEvery = 1;
        faults.splitPieces = row.pieces;
        faults.splitGap = 4ms;
        transport.WithUnit([&](sim::SimulatedUnit& u) {
            u.SetFaults(faults);
            return 0;
        });
        FixedConnectionSettings settings;
        settings.portName = QString::fromStdString(transport.slavePath());
        ScriptedDialogs dialogs;
        LinkCounters counters;
        RecordingEvents events;
        LinkReporter reporter(events, counters, false, QLatin1Char(','));
        TransactionTimings timings;
        // Room for the pieces (20 ms apart in all) on a loaded machine.
        timings.extraWaitOverride = 150ms;
        timings.longPollInterval = 20ms;
        Transactions tx(settings, MakeSystemSerialPort, dialogs, reporter, timings);
        const BootFrame erase = BuildBootErase(238, 0);
        // ExchangeFrameLong is handed only a length, so the erase frame must already sit in
        // TxFrame before the call.
        std::copy(erase.begin(), erase.end(), tx.TxFrame.begin());
        int pumped = 0;
        // The expected 6 is the whole erase answer, however many pieces it came in; the callback
        // counts how often the exchange let the window run while it waited.
        EXPECT_EQ(tx.ExchangeFrameLong(erase.size(), [&] { ++pumped; }), 6u) << row.name;
        // The answer is checked from the first 6 bytes of RxFrame.
        const BootAnswer a = CheckBootAnswer(BootCommand::Erase, tx.RxFrame.data(), 6);
        EXPECT_EQ(static_cast<int>(a.outcome), static_cast<int>(BootOutcome::Answer)) << row.name;
        // The erase takes 200 ms and the long poll interval is 20 ms, so the wait should call the
        // callback several times.
        EXPECT_GT(pumped, 1) << row.name << ": the window ran while the unit erased";
        // An empty box list means the exchange raised no error dialog.
        EXPECT_TRUE(dialogs.boxes.empty()) << row.name;
    }
    transport.Stop();
}

}  // namespace
}  // namespace kelvra
