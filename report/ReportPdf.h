#pragma once

#include <QString>

#include "report/ReportContent.h"
#include "ui/UserDialogs.h"

namespace kelvra {

// Writes the report as a PDF (A4, Qt's own PDF writer; the plots drawn by
// QCustomPlot) under `path`. The document goes into a temporary file beside
// it that takes the name only when it is complete, so a report that cannot
// be written leaves no part of itself and keeps an older file of that name.
// False, with the reason, when it could not be written.
bool WriteReportPdf(const ReportSource& source, const ReportHead& head, const QString& path,
                    QString* reason);

// The text of a report that could not be written:
// "Не удалось записать отчёт в файл «PATH»: REASON".
QString ReportNotWrittenText(const QString& path, const QString& reason);

// The default name of a report, in the table files' style:
// "yymmdd_hh-nn-ss_report.pdf".
QString DefaultReportName(const QDateTime& time);

// Where the window keeps the site and the technician of the last report.
inline const QString kReportSiteKey = QStringLiteral("report/site");
inline const QString kReportTechnicianKey = QStringLiteral("report/technician");

// Asks for the site ("Объект:") and the technician ("Инженер:"), each
// proposed as the last report had it, and keeps the answers for the next
// report. False when either box is cancelled.
bool AskReportPeople(UserDialogs& dialogs, ReportHead& head);

// "Файл → Отчёт…": the site and the technician asked for, then the save
// chooser proposes the default name in `folder`; a report that cannot be
// written gives an "Ошибка!" box saying why. Nothing happens when a box or
// the chooser is cancelled. True when a report was written.
bool SaveReportAs(UserDialogs& dialogs, const QString& folder, const ReportSource& source,
                  ReportHead head);

}  // namespace kelvra
