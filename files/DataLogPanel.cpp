/*
 * Owns the window's current DataLog and any earlier logs whose lines still wait. Each log's status
 * reports go to one status-bar label and its trace lines go to the reporter. Begin, the write
 * methods and the timer's retry all end in KeepRetrying, which runs the timer only while some log
 * still has waiting lines.
 */
#include "files/DataLogPanel.h"

#include <QLabel>
#include <QTimer>

namespace kelvra {

DataLogPanel::DataLogPanel(const DisplayOptions& options, LinkReporter& reporter, WallClock clock,
                           QWidget* statusParent, QObject* parent)
    : QObject(parent), options_(options), reporter_(reporter), clock_(std::move(clock)) {
    label_ = new QLabel(statusParent);
    label_->setObjectName(QStringLiteral("StatusBarDataLog"));
    retry_ = new QTimer(this);
    // The default retry period of 2000 ms can be changed through SetRetryInterval.
    retry_->setInterval(2000);
    connect(retry_, &QTimer::timeout, this, &DataLogPanel::RetryWaiting);
    log_ = MakeLog();
}

// Lines that still fail here are lost when the logs are destroyed with the panel.
DataLogPanel::~DataLogPanel() {
    // A last chance for lines that still wait.
    log_->Retry();
    for (auto& log : earlier_)
        log->Retry();
}

std::unique_ptr<DataLog> DataLogPanel::MakeLog() {
    DataLogReports reports;
    // The callbacks capture this, which holds because the panel owns every log it makes.
    reports.status = [this](const QString& text) { label_->setText(text); };
    reports.trace = [this](const QString& line) { reporter_.Trace({line}); };
    return std::make_unique<DataLog>(reports);
}

void DataLogPanel::SetRetryInterval(int ms) {
    retry_->setInterval(ms);
}

bool DataLogPanel::Begin(const QString& path, QString* error) {
    // DataLog::Start refuses a new path while lines wait for the old one. Such a log is therefore
    // set aside with its lines, and the new run gets a fresh log.
    if (log_->queuedLines() > 0 && log_->path() != path) {
        earlier_.push_back(std::move(log_));
        log_ = MakeLog();
    }
    label_->clear();
    const bool started = log_->Start(path, error);
    KeepRetrying();
    return started;
}

void DataLogPanel::WriteAtGoodCycle(const MonitorImage& image) {
    log_->WriteAtGoodCycle(image, options_.values, clock_(), format_);
    KeepRetrying();
}

void DataLogPanel::WriteLogError(const QDateTime& stamp, const QString& text) {
    log_->WriteLogError(stamp, text, format_);
    KeepRetrying();
}

void DataLogPanel::RetryWaiting() {
    log_->Retry();
    for (auto it = earlier_.begin(); it != earlier_.end();)
        it = (*it)->Retry() ? earlier_.erase(it) : it + 1;
    KeepRetrying();
}

void DataLogPanel::KeepRetrying() {
    bool waiting = log_->queuedLines() > 0 || !earlier_.empty();
    if (waiting && !retry_->isActive())
        retry_->start();
    else if (!waiting)
        retry_->stop();
}

}  // namespace kelvra
