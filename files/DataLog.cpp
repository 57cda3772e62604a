#include "files/DataLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "files/Csv.h"

namespace kelvra {

DataLog::DataLog(DataLogReports reports, std::size_t maxQueued)
    : reports_(std::move(reports)), maxQueued_(std::max<std::size_t>(maxQueued, 1)) {}

bool DataLog::Start(const QString& path, QString* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path != path_ && !queue_.empty()) {
        if (error)
            *error = QDir::toNativeSeparators(path_) + QStringLiteral(": строк ещё не записано: ") +
                     QString::number(queue_.size());
        stopped_ = true;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::Append)) {
        if (error)
            *error = path + QStringLiteral(": ") + file.errorString();
        stopped_ = true;
        return false;
    }
    knownSize_ = file.size();
    file.close();
    path_ = path;
    dropped_ = 0;
    stopped_ = false;
    if (!queue_.empty())
        FlushLocked();
    return true;
}

qint64 DataLog::MeasureSize(const QString& path) {
    if (QFileInfo(path).isDir())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.size();
}

void DataLog::WriteAtGoodCycle(const MonitorImage& image, ValueMode mode, const QDateTime& now,
                               const LogTextFormat& format) {
    WriteHeaderOrRow([&] { return LogHeaderLine(image); },
                     [&] { return LogRowLine(image, mode, now, format); });
}

void DataLog::WriteHeaderOrRow(const std::function<QString()>& header,
                               const std::function<QString()>& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
        return;
    // The file counts as empty only when nothing waits for it either. A
    // file that cannot be measured is taken at the size last seen, so a run
    // whose file went away for a while gets its rows, not a second header.
    const qint64 size = MeasureSize(path_);
    if (size >= 0 && queue_.empty())
        knownSize_ = size;
    const bool empty = queue_.empty() && (size >= 0 ? size : knownSize_) == 0;
    queue_.push_back(EncodeWindows1251(empty ? header() : row()));
    if (empty)
        headerWaiting_ = true;
    DropOldestLocked();
    FlushLocked();
}

void DataLog::WriteLogHeader(const MonitorImage& image) {
    Append(LogHeaderLine(image));
}

void DataLog::WriteLogRow(const MonitorImage& image, ValueMode mode, const QDateTime& now,
                          const LogTextFormat& format) {
    Append(LogRowLine(image, mode, now, format));
}

void DataLog::WriteLogError(const QDateTime& stamp, const QString& text,
                            const LogTextFormat& format) {
    Append(LogErrorLine(stamp, text, format));
}

void DataLog::Append(const QString& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
        return;
    queue_.push_back(EncodeWindows1251(line));
    DropOldestLocked();
    FlushLocked();
}

bool DataLog::Retry() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FlushLocked();
}

std::size_t DataLog::queuedLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::size_t DataLog::droppedLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

bool DataLog::available() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return available_;
}

void DataLog::DropOldestLocked() {
    while (queue_.size() > maxQueued_) {
        // A line partly in the file already is kept, so the file never gets
        // half a line followed by another line; so is the header of a file
        // that holds nothing yet, or its rows would come without one.
        auto victim = queue_.begin();
        if (frontWritten_ > 0 || headerWaiting_)
            ++victim;
        if (victim == queue_.begin())
            PopFrontLocked();
        else
            queue_.erase(victim);
        if (dropped_++ == 0 && reports_.trace)
            reports_.trace(QStringLiteral("Очередь лога заполнена (%1 строк): самые старые "
                                          "строки отбрасываются")
                               .arg(maxQueued_));
    }
}

void DataLog::PopFrontLocked() {
    queue_.pop_front();
    frontWritten_ = 0;
    headerWaiting_ = false;
}

bool DataLog::FlushLocked() {
    if (queue_.empty())
        return true;
    if (path_.isEmpty())
        return false;
    const std::size_t lines = queue_.size();
    QFile file(path_);
    qint64 written = 0;
    QString error;
    bool ok = false;
    // Unbuffered: the one write goes to the file at once, and a short write
    // is seen here rather than lost in a later flush.
    if (file.open(QIODevice::Append | QIODevice::Unbuffered)) {
        // The waiting lines are joined only once the file is open, so a
        // long outage does not copy the whole queue at every line.
        QByteArray bytes;
        qsizetype total = 0;
        for (const QByteArray& line : queue_)
            total += line.size();
        bytes.reserve(total);
        for (const QByteArray& line : queue_)
            bytes += line;
        bytes.remove(0, static_cast<qsizetype>(frontWritten_));
        const qint64 before = file.size();
        const qint64 n = file.write(bytes);
        ok = n == bytes.size();
        if (!ok)
            error = file.errorString();
        file.close();
        if (!ok) {
            // How much reached the file before the failure.
            const QFileInfo after(path_);
            written = after.exists() && !after.isDir() ? after.size() - before : n;
            written = std::clamp<qint64>(written, 0, bytes.size());
        } else {
            written = n;
        }
        knownSize_ = before + written;
    } else {
        error = file.errorString();
    }

    // Take what reached the file off the queue.
    std::size_t consumed = static_cast<std::size_t>(written);
    while (!queue_.empty() && consumed > 0) {
        const std::size_t left = static_cast<std::size_t>(queue_.front().size()) - frontWritten_;
        if (consumed < left) {
            frontWritten_ += consumed;
            consumed = 0;
        } else {
            consumed -= left;
            PopFrontLocked();
        }
    }

    if (ok) {
        if (!available_) {
            available_ = true;
            const QString text =
                QStringLiteral("Лог снова доступен: дописано строк из очереди: %1").arg(lines);
            if (reports_.status)
                reports_.status(text);
            if (reports_.trace)
                reports_.trace(text + QStringLiteral(" (") + QDir::toNativeSeparators(path_) +
                               QLatin1Char(')'));
        }
        return true;
    }
    if (error.isEmpty())
        error = QStringLiteral("ошибка записи");
    if (available_ || error != reason_) {
        if (reports_.trace)
            reports_.trace(QStringLiteral("Лог недоступен: ") + QDir::toNativeSeparators(path_) +
                           QStringLiteral(": ") +
                           error);
    }
    available_ = false;
    reason_ = error;
    if (reports_.status) {
        QString text = QStringLiteral("Лог недоступен: %1; строк в очереди: %2")
                           .arg(reason_)
                           .arg(queue_.size());
        if (dropped_ > 0)
            text += QStringLiteral("; отброшено старых строк: %1").arg(dropped_);
        reports_.status(text);
    }
    return false;
}

}  // namespace kelvra
