// The program's files and the password on a Qt library that has no codec for
// Windows-1251, as Qt builds without ICU (commonly those for Windows) have
// none: here ICU's converter opener is replaced by one that finds no code
// page, so every code page Qt would take from ICU is unavailable.

#include <gtest/gtest.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "config/ServiceCommands.h"
#include "files/Csv.h"
#include "files/DataLog.h"
#include "registers/MonitorMap.h"
#include "support/QtPrinters.h"

#if __has_include(<unicode/ucnv.h>)
#include <unicode/ucnv.h>

// Defined in the test program, this takes the place of ICU's own for Qt.
U_CAPI UConverter* U_EXPORT2 ucnv_open(const char* /*name*/, UErrorCode* status) {
    *status = U_FILE_ACCESS_ERROR;
    return nullptr;
}
#endif

namespace kelvra {
namespace {

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WithoutSystemCodec : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStringEncoder("windows-1251").isValid())
            GTEST_SKIP() << "Qt's codec for Windows-1251 could not be taken away here";
    }
    QTemporaryDir dir;
};

TEST_F(WithoutSystemCodec, APasswordIsPackedFromTheProgramsOwnTable) {
    // К=CA л=EB ю=FE ч=F7; the first character sign-extended fills the bytes above it.
    EXPECT_EQ(PackedPassword(QStringLiteral("Ключ")), 0xFFFFFFCAu);
    EXPECT_EQ(PackedPassword(QStringLiteral("a№Ёz")), 0xFFFFB961u);
    EXPECT_EQ(PackedPassword(QStringLiteral("0000")), 0x30303030u);
}

TEST_F(WithoutSystemCodec, ATableIsWrittenAndReadBackInWindows1251) {
    const CsvRows rows = {{QStringLiteral("Журнал аварий"), QStringLiteral("Uэл.№1")},
                          {QStringLiteral("Ёё"), QString()}};
    const QString path = dir.filePath("t_alarm_data.csv");
    ASSERT_TRUE(WriteCsvFile(path, rows));
    // Ж=C6 у=F3 р=F0 н=ED а=E0 л=EB; а=E0 в=E2 а=E0 р=F0 и=E8 й=E9; э=FD №=B9; Ё=A8 ё=B8.
    EXPECT_EQ(QString::fromLatin1(FileBytes(path).toHex(' ')),
              QStringLiteral("22 c6 f3 f0 ed e0 eb 20 e0 e2 e0 f0 e8 e9 22 2c 55 fd eb 2e b9 31 0d "
                             "0a a8 b8 2c 0d 0a"));
    const std::optional<CsvRows> back = ReadCsvFile(path);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], rows[0]);
    EXPECT_EQ((*back)[1], (QStringList{QStringLiteral("Ёё"), QString()}));
}

TEST_F(WithoutSystemCodec, TheDataLogIsWrittenInWindows1251) {
    const QString path = dir.filePath("log.csv");
    DataLog log;
    ASSERT_TRUE(log.Start(path));
    MonitorImage image{};
    image[reg::Design_Cell_Number] = 1;
    log.WriteLogHeader(image);
    log.WriteLogError(QDateTime(QDate(2019, 12, 11), QTime(9, 41, 7)),
                      QStringLiteral(" Нет ответа"), LogTextFormat{});
    const QByteArray bytes = FileBytes(path);
    // "Дата-Время;" first, "Uэл.№1;Tэл.№1;Статус№1;" last on the header line.
    EXPECT_TRUE(bytes.startsWith(QByteArray::fromHex("c4e0f2e02dc2f0e5ecff3b")))
        << bytes.toHex().toStdString();
    EXPECT_TRUE(
        bytes.contains(QByteArray::fromHex("55fdeb2eb9313b54fdeb2eb9313bd1f2e0f2f3f1b9313b0d0a")))
        << bytes.toHex().toStdString();
    // The error line: its stamp, " Нет ответа" (Н=CD е=E5 т=F2, о=EE т=F2 в=E2 е=E5 т=F2 а=E0).
    EXPECT_TRUE(bytes.endsWith(QByteArray("11.12.2019 9:41:07") +
                               QByteArray::fromHex("20cde5f220eef2e2e5f2e00d0a")))
        << bytes.toHex().toStdString();
}

}  // namespace
}  // namespace kelvra
