/*
 * Runs the unit's command mailbox. Each command puts a code and a 32-bit parameter into the
 * persistent CommandBlock and writes its three words to registers 45..47. Input is checked first:
 * integers are parsed, clock fields are range-checked and passwords must be four Windows-1251
 * characters. Refused input ends with a box and no write. The clock and the login state are read
 * by loading registers 0..49 into the monitor image and decoding words from it; lastReadGood_
 * records whether that read was answered, since a failed read leaves older polled words in the
 * image. Login is judged by the login bit read back afterwards, not by the write's echo.
 */
#include "config/ServiceCommands.h"

#include "link/ConnectionSettings.h"
#include "link/RegisterImages.h"
#include "link/Transactions.h"
#include "registers/MonitorMap.h"
#include "registers/Windows1251.h"
#include "ui/UserDialogs.h"

namespace kelvra {

namespace {
const QString kErrorCaption = QStringLiteral("Ошибка!");
const QString kPasswordCaption = QStringLiteral("Окно ввода пароля");
const QString kPasswordLength = QStringLiteral("Пароль должен быть четыре символа!");

// Days of `month` (1..12) of the year 2000 + `year`: every fourth year from
// 2000 is a leap year, which holds for the unit's years 2000..2099.
int DaysInMonth(int month, int year) {
    if (month == 2)
        return year % 4 == 0 ? 29 : 28;
    // The difference of neighbouring table entries gives the month's length. February is handled
    // above, so leap years never reach the table. The caller checks month 1..12 first, so both
    // indices stay in range.
    return MonthStartDays[static_cast<std::size_t>(month)] -
           MonthStartDays[static_cast<std::size_t>(month - 1)];
}
}  // namespace

std::optional<std::uint32_t> PackedPassword(const QString& text) {
    const QList<uint> characters = text.toUcs4();
    if (characters.size() != kPasswordCharacters)
        return std::nullopt;
    std::uint32_t packed = 0;
    for (int i = 0; i < kPasswordCharacters; ++i) {
        const std::optional<std::uint8_t> byte = Windows1251Byte(characters[i]);
        if (!byte)
            return std::nullopt;
        // Sign extension spreads a byte of 0x80 or more over every higher byte. A byte 0xC0 at i =
        // 1 widens to 0xFFFFFFC0 and shifts to 0xFFFFC000, setting bytes 1 to 3. A 0x41 at i = 0
        // only gives 0x00000041.
        const auto widened = static_cast<std::int32_t>(static_cast<std::int8_t>(*byte));
        packed |= static_cast<std::uint32_t>(widened) << (8 * i);
    }
    return packed;
}

ClockTexts ClockTextsOf(const QDateTime& time) {
    return {QString::number(time.time().hour()),   QString::number(time.time().minute()),
            QString::number(time.time().second()), QString::number(time.date().day()),
            QString::number(time.date().month()),  QString::number(time.date().year())};
}

ClockTexts ClockTextsOf(const ClockFields& f) {
    // The unit stores a two-digit year, so 2000 is added and both overloads yield four-digit years
    // that ClockFromTexts accepts unchanged.
    return {QString::number(f.hour), QString::number(f.minute), QString::number(f.second),
            QString::number(f.day),  QString::number(f.month),  QString::number(2000 + f.year)};
}

void ServiceCommands::Send(CommandCode code, std::uint32_t parameter) {
    // Set overwrites all three words, so no part of an earlier command survives into this one.
    block_.Set(code, parameter);
    transactions_.WriteRegisters(CommandBlock::kFirstRegister, block_.Words());
}

bool ServiceCommands::Calibrate(const QString& milliamperes) {
    const std::optional<int> value = ParseDecimalInt(milliamperes);
    if (!value) {
        dialogs_.ConversionError(milliamperes);
        return false;
    }
    // A negative reading is sent as its 32-bit two's complement pattern, so -1 goes out as
    // 0xFFFFFFFF.
    Send(CommandCode::CalibrateCurrent, static_cast<std::uint32_t>(*value));
    return true;
}

bool ServiceCommands::SetCounter(CommandCode code, const QString& text) {
    const std::optional<int> value = ParseDecimalInt(text);
    if (!value) {
        dialogs_.Message(QStringLiteral("Введите десятичное число от 1 до 10000000!"),
                         kErrorCaption, DialogIcon::Error);
        return false;
    }
    Send(code, static_cast<std::uint32_t>(*value));
    return true;
}

void ServiceCommands::SetMode(bool buzzer) {
    // The command block still holds the previous command's parameter (a
    // password, a charge level); none of those bits are mode bits.
    Send(CommandCode::SetMode, buzzer ? kBuzzerModeBit : 0u);
}

void ServiceCommands::ReadBaseBlock() {
    const auto words = transactions_.ReadRegisters(0, reg::kBaseBlockWords);
    lastReadGood_ = words.has_value();
    // The image is stored only when the read is answered. After a failure, callers decode the last
    // polled words, and lastReadGood_ tells them so.
    if (words)
        images_.Store(RegisterImages::Area::Monitor, 0, *words);
}

ClockFields ServiceCommands::ReadClock() {
    ReadBaseBlock();
    const auto clock = images_.Words(RegisterImages::Area::Monitor, reg::RTC_Time_Value, 2);
    // The clock spans two registers, low word first: words 0x1234 and 0x0005 give 0x00051234.
    return DecodeClockValue(static_cast<ClockValue>(clock[0]) |
                            (static_cast<ClockValue>(clock[1]) << 16));
}

std::optional<ClockFields> ServiceCommands::ClockFromTexts(const ClockTexts& texts) {
    int values[6] = {};
    const QString* fields[6] = {&texts.hour, &texts.minute, &texts.second,
                                &texts.day,  &texts.month,  &texts.year};
    for (int i = 0; i < 6; ++i) {
        const std::optional<int> v = ParseDecimalInt(*fields[i]);
        if (!v) {
            dialogs_.ConversionError(*fields[i]);
            return std::nullopt;
        }
        values[i] = *v;
    }
    const int hour = values[0], minute = values[1], second = values[2];
    const int day = values[3], month = values[4];
    // "19" and "2019" are the same year.
    const std::uint32_t entered = static_cast<std::uint32_t>(values[5]);
    // Any value from 0 to 99 becomes 2000 + value: "19" becomes 2019, while "2019" and "150" stay
    // as typed, so 150 is later refused. A negative entry turns into a large unsigned number,
    // keeps its own value and fails the year check.
    const std::int64_t year = entered < 100 ? 2000 + std::int64_t{entered} : values[5];

    // The unit would store an impossible or wrapped time and stamp its journal
    // with it: every field must lie in its range.
    auto refuse = [this](const QString& text) {
        dialogs_.Message(text, kErrorCaption, DialogIcon::Error);
        return std::nullopt;
    };
    if (hour < 0 || hour > 23)
        return refuse(QStringLiteral("Час должен быть от 0 до 23!"));
    if (minute < 0 || minute > 59)
        return refuse(QStringLiteral("Минуты должны быть от 0 до 59!"));
    if (second < 0 || second > 59)
        return refuse(QStringLiteral("Секунды должны быть от 0 до 59!"));
    // Year and month are checked before the day because the day's limit depends on both: "29"
    // passes for month 2 of 2024 and is refused for 2023.
    if (year < 2000 || year > 2099)
        return refuse(QStringLiteral("Год должен быть от 2000 до 2099!"));
    if (month < 1 || month > 12)
        return refuse(QStringLiteral("Месяц должен быть от 1 до 12!"));
    const int days = DaysInMonth(month, static_cast<int>(year - 2000));
    if (day < 1 || day > days)
        return refuse(QStringLiteral("День должен быть от 1 до %1!").arg(days));

    ClockFields f;
    f.hour = static_cast<std::uint8_t>(hour);
    f.minute = static_cast<std::uint8_t>(minute);
    f.second = static_cast<std::uint8_t>(second);
    f.day = static_cast<std::uint8_t>(day);
    f.month = static_cast<std::uint8_t>(month);
    f.year = static_cast<std::uint8_t>(year - 2000);
    return f;
}

bool ServiceCommands::SetClock(const ClockTexts& texts) {
    const std::optional<ClockFields> fields = ClockFromTexts(texts);
    if (!fields)
        return false;
    Send(CommandCode::SetClock, EncodeClockValue(*fields));
    return true;
}

std::optional<std::uint32_t> ServiceCommands::CheckedPassword(const QString& text) {
    // Characters, not UTF-16 units: a character outside the Basic
    // Multilingual Plane is one character too (and then refused below).
    const QList<uint> characters = text.toUcs4();
    if (characters.size() != kPasswordCharacters) {
        dialogs_.Message(kPasswordLength, QStringLiteral("Kelvra"), DialogIcon::Information);
        return std::nullopt;
    }
    // The first character the code page lacks is named in the box. PackedPassword then repeats
    // these checks, which now always pass.
    for (const char32_t c : characters)
        if (!Windows1251Byte(c)) {
            dialogs_.Message(QStringLiteral("Символа «%1» нет в кодовой странице Windows-1251, его "
                                            "нельзя использовать в пароле!")
                                 .arg(QString::fromUcs4(&c, 1)),
                             kErrorCaption, DialogIcon::Error);
            return std::nullopt;
        }
    return PackedPassword(text);
}

bool ServiceCommands::ReadLoginState() {
    ReadBaseBlock();
    const auto mode = images_.Words(RegisterImages::Area::Monitor, reg::Battery_Mode, 1);
    return (mode[0] & kLoggedInModeBit) != 0;
}

std::optional<bool> ServiceCommands::LogInWith(const QString& password) {
    const std::optional<std::uint32_t> packed = CheckedPassword(password);
    if (!packed)
        return std::nullopt;
    // The unit takes the command whatever the password: only the login bit
    // read back afterwards says whether it was accepted, so the write's
    // success box waits for that verdict.
    block_.Set(CommandCode::Login, *packed);
    const bool taken = transactions_.WriteRegisters(CommandBlock::kFirstRegister, block_.Words(),
                                                    Transactions::AcceptedBox::Leave);
    // The login state is read even when the write was not echoed, so the button shows the image's
    // bit either way.
    const bool loggedIn = ReadLoginState();
    // Three outcomes follow. If the write was echoed and the read answered with the bit clear, the
    // rejection box appears. If the write was echoed and either the bit was set or the read went
    // unanswered, the success box appears. If the write was not echoed, no box is shown here.
    if (taken && lastReadGood_ && !loggedIn)
        dialogs_.Message(QStringLiteral("Пароль не принят"), kErrorCaption, DialogIcon::Error);
    else if (taken)
        transactions_.ShowWriteAccepted();
    return loggedIn;
}

bool ServiceCommands::LogIn() {
    QString text;
    if (!dialogs_.PasswordQuery(kPasswordCaption, QStringLiteral("Введите пароль:"), text))
        return false;
    // A cancelled query and a password refused before sending both give false, and nothing is
    // sent.
    return LogInWith(text).value_or(false);
}

bool ServiceCommands::LogOut() {
    Send(CommandCode::Logout, 0);
    // Returns the bit read back, so true means the unit still reports being logged in.
    return ReadLoginState();
}

bool ServiceCommands::SetPasswordTo(const QString& password) {
    const std::optional<std::uint32_t> packed = CheckedPassword(password);
    if (!packed)
        return false;
    Send(CommandCode::SetPassword, *packed);
    return true;
}

bool ServiceCommands::NewPassword() {
    QString text;
    if (!dialogs_.InputQuery(kPasswordCaption, QStringLiteral("Введите новый пароль:"), text))
        return false;
    return SetPasswordTo(text);
}

}  // namespace kelvra
