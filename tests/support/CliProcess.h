/*
 * Starts kelvra-cli and runs it to its end, and starts kelvra-sim as a background process with
 * --freeze added, taking the first line it prints as the port path. The unit's registers are then
 * read and written over that path with libmodbus. Each Registers or Write call opens its own RTU
 * connection and closes it before returning. ImageFromWords packs the words read into a fixed-size
 * array.
 */
#pragma once

// kelvra-cli and kelvra-sim as processes, for the command-line tests.

#include <modbus.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <csignal>
#include <vector>

#include "support/ProgramRun.h"

// Runs kelvra-cli with `args` to its end.
inline CliRun RunCli(const QStringList& args, int timeoutMs = 20000) {
    return RunProgram(QStringLiteral(KELVRA_CLI_PATH), args, timeoutMs);
}

// kelvra-sim in its own process, the model held still; stopped with SIGTERM.
class SimUnitProcess {
public:
    explicit SimUnitProcess(QStringList extra = {}) {
        extra << QStringLiteral("--freeze");
        process_.start(QStringLiteral(KELVRA_SIM_PATH), extra);
        // path_ stays empty if the process fails to start or prints nothing within 5 s.
        if (process_.waitForStarted() && process_.waitForReadyRead(5000))
            path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    // SIGTERM stops the simulator, and waiting up to 5 s lets it exit before the QProcess is
    // destroyed.
    ~SimUnitProcess() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(5000);
    }
    const QString& path() const { return path_; }

    // The unit's registers, read with libmodbus.
    std::vector<std::uint16_t> Registers(int start, int count) {
        std::vector<std::uint16_t> words;
        modbus_t* ctx = Connect();
        if (ctx) {
            // Reads in chunks of at most 125 registers, the Modbus limit for one read request. For
            // example, start 0 and count 300 read 125, 125 and 50 registers. A failed chunk ends
            // the loop, so fewer than count words may come back.
            for (int at = start; at < start + count; at += 125) {
                const int n = std::min(125, start + count - at);
                std::vector<std::uint16_t> chunk(static_cast<std::size_t>(n));
                if (modbus_read_registers(ctx, at, n, chunk.data()) != n)
                    break;
                words.insert(words.end(), chunk.begin(), chunk.end());
            }
            Close(ctx);
        }
        return words;
    }
    // Writes registers with libmodbus; true when the unit accepted them.
    bool Write(int start, const std::vector<std::uint16_t>& values) {
        modbus_t* ctx = Connect();
        if (!ctx)
            return false;
        const int n =
            modbus_write_registers(ctx, start, static_cast<int>(values.size()), values.data());
        Close(ctx);
        return n == static_cast<int>(values.size());
    }

private:
    modbus_t* Connect() {
        // Connects at 115200 baud, 8N1, to slave address 238. A failed connect frees the context
        // and returns null.
        modbus_t* ctx = modbus_new_rtu(path_.toLocal8Bit().constData(), 115200, 'N', 8, 1);
        modbus_set_slave(ctx, 238);
        if (modbus_connect(ctx) != 0) {
            modbus_free(ctx);
            return nullptr;
        }
        return ctx;
    }
    static void Close(modbus_t* ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }

    QProcess process_;
    QString path_;
};

template <std::size_t N>
std::array<std::uint16_t, N> ImageFromWords(const std::vector<std::uint16_t>& words) {
    std::array<std::uint16_t, N> image{};
    // Copies at most N words; missing words stay zero and extra ones are dropped.
    std::copy_n(words.begin(), std::min(N, words.size()), image.begin());
    return image;
}
