/*
 * Turns the shared connection options into FixedConnectionSettings and supplies the dialog's list
 * texts and the poll period rule. ReadConnectionOptions checks baud and format by their position
 * in BaudTexts and FormatTexts. It then checks the address, which may be a comma list handled by
 * AddressList when an `addresses` vector is given, and finally the port. It stops at the first
 * problem and returns its message.
 */
#include "link/ConnectionOptions.h"

#include <cmath>

#include "port/NetworkPort.h"

namespace kelvra {

// A text's position in this list is the baud index stored in the settings, so its order must stay
// 9600 .. 115200 as BaudIndex is declared.
const QStringList& BaudTexts() {
    static const QStringList texts = {QStringLiteral("9600"), QStringLiteral("19200"),
                                      QStringLiteral("38400"), QStringLiteral("57600"),
                                      QStringLiteral("115200")};
    return texts;
}

const QStringList& FormatTexts() {
    static const QStringList texts = {QStringLiteral("8N1"), QStringLiteral("8E1"),
                                      QStringLiteral("8O1")};
    return texts;
}

// Periods in seconds written with a decimal comma; DialogPeriodText matches parsed periods against
// these.
const QStringList& PeriodTexts() {
    static const QStringList texts = {
        QStringLiteral("0,25"), QStringLiteral("0,5"), QStringLiteral("1"),  QStringLiteral("2"),
        QStringLiteral("5"),    QStringLiteral("10"),  QStringLiteral("20"), QStringLiteral("60"),
        QStringLiteral("120"),  QStringLiteral("300"), QStringLiteral("600")};
    return texts;
}

// Every option except --fast takes a value; --fast is a flag read with isSet.
QList<QCommandLineOption> ConnectionOptions() {
    return {
        {QStringLiteral("port"), QStringLiteral("Serial port (name or path)."),
         QStringLiteral("PATH")},
        {QStringLiteral("baud"), QStringLiteral("9600|19200|38400|57600|115200 (default 115200)."),
         QStringLiteral("RATE"), QStringLiteral("115200")},
        {QStringLiteral("format"), QStringLiteral("8N1|8E1|8O1 (default 8N1)."),
         QStringLiteral("FORMAT"), QStringLiteral("8N1")},
        {QStringLiteral("address"),
         QStringLiteral("Modbus address of the unit, 0..255 (default 238)."), QStringLiteral("N"),
         QStringLiteral("238")},
        {QStringLiteral("fast"),
         QStringLiteral("Fast poll: take each answer as soon as it is complete instead of "
                        "after the fixed wait.")}};
}

QString UnitAddressProblem(const QString& text) {
    const std::optional<int> address = ParseDecimalInt(text);
    // Only 1..247 is accepted, so for instance 0 and 248 are refused.
    if (address && *address >= 1 && *address <= 247)
        return QString();
    return QStringLiteral("--address: \"%1\" — не адрес блока от 1 до 247").arg(text);
}

std::vector<int> AddressList(const QString& text, QString* problem) {
    std::vector<int> addresses;
    // Each comma-separated item is trimmed and checked. The first bad item ends the parse with an
    // empty list and puts its message in *problem, which must not be null.
    for (const QString& item : text.split(QLatin1Char(','))) {
        if (const QString bad = UnitAddressProblem(item.trimmed()); !bad.isEmpty()) {
            *problem = bad;
            return {};
        }
        // Always present here, since UnitAddressProblem has just accepted the same text.
        const std::optional<int> address = ParseDecimalInt(item.trimmed());
        // A linear scan over the addresses so far, so "1,2,1" stops at the third item with a
        // duplicate message for 1.
        for (int earlier : addresses)
            if (earlier == *address) {
                *problem = QStringLiteral("--address: %1 указан дважды").arg(*address);
                return {};
            }
        addresses.push_back(*address);
    }
    return addresses;
}

QString ReadConnectionOptions(const QCommandLineParser& p, FixedConnectionSettings& settings,
                              std::vector<int>* addresses) {
    // The value must match a list text exactly: "115200" gives index 4, while "115 200" gives -1.
    const int baud = static_cast<int>(BaudTexts().indexOf(p.value(QStringLiteral("baud"))));
    if (baud < 0)
        return QStringLiteral("--baud: одно из 9600, 19200, 38400, 57600, 115200");
    // The value is upper-cased first, so "8e1" is accepted as 8E1.
    const int format =
        static_cast<int>(FormatTexts().indexOf(p.value(QStringLiteral("format")).toUpper()));
    if (format < 0)
        return QStringLiteral("--format: одно из 8N1, 8E1, 8O1");
    QString address = p.value(QStringLiteral("address"));
    if (addresses) {
        addresses->clear();
        // A list is parsed only when the caller passes `addresses` and the value holds a comma;
        // the first address then stands in for the whole list in the single-address check below.
        if (address.contains(QLatin1Char(','))) {
            QString listProblem;
            *addresses = AddressList(address, &listProblem);
            if (addresses->empty())
                return listProblem;
            address = QString::number(addresses->front());
        }
    }
    const QString problem = AddressProblem(address);
    if (!problem.isEmpty())
        return problem;
    // A single address becomes a one-element list.
    if (addresses && addresses->empty())
        addresses->push_back(*ParseDecimalInt(address));
    // These fields are written before the port is checked, so a port problem returns with them
    // already set.
    settings.baudIndex = baud;
    settings.formatIndex = format;
    // Stored in canonical form, so " 17 " becomes "17".
    settings.addressText = QString::number(*ParseDecimalInt(address));
    settings.fastPoll = p.isSet(QStringLiteral("fast"));
    if (p.isSet(QStringLiteral("port"))) {
        const QString port = p.value(QStringLiteral("port"));
        const QString portProblem = NetworkAddressProblem(port);
        if (!portProblem.isEmpty())
            return portProblem;
        settings.portName = port;
    }
    return QString();
}

std::optional<double> PeriodSeconds(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double seconds = t.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
        return std::nullopt;
    return seconds;
}

std::optional<QString> DialogPeriodText(const QString& text) {
    const std::optional<double> seconds = PeriodSeconds(text);
    if (!seconds)
        return std::nullopt;
    for (const QString& item : PeriodTexts())
        if (*PeriodSeconds(item) == *seconds)
            return item;
    return std::nullopt;
}

}  // namespace kelvra
