#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <deque>
#include <functional>
#include <mutex>

#include "files/DataLogLines.h"
#include "registers/RegisterValue.h"

namespace kelvra {

// What the data log tells its user about the file: a status text of its own
// (shown where the poll's texts do not overwrite it) and lines for the
// diagnostic trace.
struct DataLogReports {
    std::function<void(const QString&)> status;
    std::function<void(const QString&)> trace;
};

// The data log of a monitoring run, a file that loses nothing.
//
// Every line is built whole, then appended with one open, one write and one
// close; the file is never held open between lines, so it can be opened in a
// spreadsheet during the run. When the file cannot be opened or written (held
// open without sharing, a read-only folder, a full or pulled disk) the line
// waits in memory with those before it, in order, and the next line (or
// Retry) writes all waiting lines with one open and one write once the file
// can be opened again. The waiting lines are bounded; when the bound is
// reached the oldest are dropped and that is said. The change to "unavailable",
// each change of the waiting count and the recovery are reported.
//
// Safe to call from several threads (the poll's error lines arrive on the
// link's thread in the command-line tool).
class DataLog {
public:
    static constexpr std::size_t kDefaultMaxQueued = 100000;

    explicit DataLog(DataLogReports reports = {}, std::size_t maxQueued = kDefaultMaxQueued);

    // Starts logging into `path`: opens it for appending (creating it, never
    // truncating it) and closes it again. False, with the reason in `error`,
    // when it cannot be created; the log is then stopped, and lines given to
    // it are dropped until a start succeeds (they belong to no file; never to
    // the previous one). Lines still waiting for an earlier file are written
    // first when possible.
    bool Start(const QString& path, QString* error = nullptr);
    const QString& path() const { return path_; }

    // The tick of a poll cycle that ended normally: on a file that holds
    // nothing yet (counting lines still waiting) the header line, otherwise
    // one data line.
    void WriteAtGoodCycle(const MonitorImage& image, ValueMode mode, const QDateTime& now,
                          const LogTextFormat& format);
    // The same for a log of other lines (the bank's): on an empty file the
    // line `header` makes, otherwise the one `row` makes.
    void WriteHeaderOrRow(const std::function<QString()>& header,
                          const std::function<QString()>& row);
    void WriteLogHeader(const MonitorImage& image);
    void WriteLogRow(const MonitorImage& image, ValueMode mode, const QDateTime& now,
                     const LogTextFormat& format);
    // A communication error of the poll.
    void WriteLogError(const QDateTime& stamp, const QString& text, const LogTextFormat& format);

    // Tries to write the waiting lines; true when none is left.
    bool Retry();

    std::size_t queuedLines() const;
    std::size_t droppedLines() const;
    bool available() const;

private:
    // Appends a built line (Windows-1251 bytes) behind the waiting ones and
    // tries to write them all.
    void Append(const QString& line);
    // Takes the first waiting line off the queue.
    void PopFrontLocked();
    bool FlushLocked();
    void DropOldestLocked();
    // The file's size, or -1 when it cannot be opened for reading.
    static qint64 MeasureSize(const QString& path);

    mutable std::mutex mutex_;
    DataLogReports reports_;
    std::size_t maxQueued_;
    QString path_;
    std::deque<QByteArray> queue_;  // whole lines, oldest first
    std::size_t frontWritten_ = 0;  // bytes of the first line already in the file
    qint64 knownSize_ = 0;          // the file's size when last seen
    std::size_t dropped_ = 0;
    bool stopped_ = false;        // the last start failed
    bool headerWaiting_ = false;  // the first waiting line is the header of an empty file
    bool available_ = true;
    QString reason_;
};

}  // namespace kelvra
