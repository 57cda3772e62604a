#pragma once

// The lines of the data log of a monitoring run, as pure functions of the
// monitoring image, the value mode, the time and the text format, so the
// window and kelvra-cli write the same file.
//
// Header and data lines: every field followed by ";" (the last one too), no
// quoting. Columns: "Дата-Время", the 35 base-block mnemonics, then
// "Uэл.№k", "Tэл.№k" and "Статус№k" for k = 1..N. Error lines: the date-time
// text, then " Нет ответа" or " Ошибка CRC ответа", without separator. Every
// line ends with CR LF.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "registers/RegisterValue.h"

namespace kelvra {

// The field separator of header and data lines.
inline const QString LogSeparator = QStringLiteral(";");

// How the date-time field and decimal numbers are written: the short date
// format, a blank and the long time format, in `locale`.
struct LogTextFormat {
    QLocale locale = QLocale::c();
    QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString timeFormat = QStringLiteral("H:mm:ss");
    QChar decimalSeparator = QLatin1Char(',');

    // The user's regional settings: the system locale's short date format,
    // its long time format without a time-zone name (the zone is not part of
    // the long time format of the regional settings the log is read with),
    // and its decimal separator.
    static LogTextFormat System();
    static LogTextFormat Of(const QLocale& locale);
};

// `format` without its time-zone fields ("t" .. "tttt") and the blanks
// around them: "HH:mm:ss t" -> "HH:mm:ss". Quoted text is kept.
QString TimeFormatWithoutZone(const QString& format);

// The date-time text of a line: 11.12.2019 9:41:07.
QString LogStampText(const QDateTime& time, const LogTextFormat& format);

// N, the number of cells the lines carry: Design_Cell_Number, at most 200
// (the per-cell arrays of the image hold 200 cells).
int LogCellCount(const MonitorImage& image);

// The header line for the image's N.
QString LogHeaderLine(const MonitorImage& image);
// One data line: the time, the 35 base fields in `mode`, then N cell
// voltages, N cell temperatures and N cell status words.
QString LogRowLine(const MonitorImage& image, ValueMode mode, const QDateTime& time,
                   const LogTextFormat& format);
// An error line: the time stamp followed by `text` (" Нет ответа" or
// " Ошибка CRC ответа").
QString LogErrorLine(const QDateTime& stamp, const QString& text, const LogTextFormat& format);

}  // namespace kelvra
