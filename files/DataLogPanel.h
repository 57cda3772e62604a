#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "display/DisplayOptions.h"
#include "files/DataLog.h"
#include "link/LinkEvents.h"
#include "ui/WallClock.h"

class QLabel;
class QTimer;
class QWidget;

namespace kelvra {

// The window's data log: starts the log of a monitoring run, writes the
// header or a data line at every tick whose poll cycle ended normally, and
// the poll's error lines. What it says about an unavailable file goes to a
// status-bar label of its own and to the diagnostic trace. While lines wait
// in memory it also retries on a timer of its own, so lines that a stopped
// run left waiting are written once the file is back.
class DataLogPanel : public QObject {
    Q_OBJECT
public:
    DataLogPanel(const DisplayOptions& options, LinkReporter& reporter, WallClock clock,
                 QWidget* statusParent, QObject* parent = nullptr);
    ~DataLogPanel() override;

    // The status-bar label (object name "StatusBarDataLog").
    QLabel* statusLabel() const { return label_; }

    // At the start of a run with "Вести лог?" ticked. False with the reason
    // when the file cannot be created.
    bool Begin(const QString& path, QString* error = nullptr);
    // At a tick whose poll cycle ended normally, after the displays.
    void WriteAtGoodCycle(const MonitorImage& image);

    void SetTextFormat(const LogTextFormat& format) { format_ = format; }
    void SetRetryInterval(int ms);
    DataLog& log() { return *log_; }

public Q_SLOTS:
    // A communication error of the poll, on the window's thread.
    void WriteLogError(const QDateTime& stamp, const QString& text);

private:
    std::unique_ptr<DataLog> MakeLog();
    void RetryWaiting();
    void KeepRetrying();

    const DisplayOptions& options_;
    LinkReporter& reporter_;
    WallClock clock_;
    LogTextFormat format_ = LogTextFormat::System();
    QLabel* label_;
    QTimer* retry_;
    std::unique_ptr<DataLog> log_;
    // Logs of earlier runs whose lines still wait for their file.
    std::vector<std::unique_ptr<DataLog>> earlier_;
};

}  // namespace kelvra
