#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "registers/ClockValue.h"

namespace kelvra {

class RegisterImages;
class Transactions;
class UserDialogs;

// The codes of the unit's command mailbox (registers 45..47).
enum class CommandCode : std::uint16_t {
    CalibrateCurrent = 1,
    SetClock = 2,
    ClearJournal = 3,
    Login = 4,
    Logout = 5,
    SetPassword = 6,
    SetRemainingCharge = 7,
    SetFullCharge = 8,
    SetCycleCount = 9,
    SetMode = 10,
};

// The host's one command record: word 0 the code, words 1-2 the 32-bit
// parameter, low word first. It keeps its last contents between commands.
struct CommandBlock {
    static constexpr std::uint16_t kFirstRegister = 45;
    std::array<std::uint16_t, 3> words{};

    void Set(CommandCode code, std::uint32_t parameter) {
        words[0] = static_cast<std::uint16_t>(code);
        words[1] = static_cast<std::uint16_t>(parameter & 0xFFFF);
        words[2] = static_cast<std::uint16_t>(parameter >> 16);
    }
    std::vector<std::uint16_t> Words() const { return {words.begin(), words.end()}; }
};

// Bit 6 of the SetMode parameter switches the buzzer.
constexpr std::uint32_t kBuzzerModeBit = 0x40;
// Bit 5 of Battery_Mode: the host is logged in.
constexpr std::uint16_t kLoggedInModeBit = 0x20;

// A password is this many characters (code points, not UTF-16 units).
constexpr int kPasswordCharacters = 4;

// The command parameter of a four-character password: each character's
// Windows-1251 code taken as a signed byte and sign-extended, the first
// character in the lowest byte, OR-ed together. The unit stores its password
// packed this way, so a Cyrillic character also sets the bytes above it.
// Nothing for a text of another length or with a character the code page
// lacks: such a text has no packing, and sending a substitute would set or
// try a password the engineer never typed.
std::optional<std::uint32_t> PackedPassword(const QString& fourCharacters);

// The texts of the clock fields as the engineer typed them.
struct ClockTexts {
    QString hour, minute, second, day, month, year;
};
// The fields of a date and time as the clock page shows them.
ClockTexts ClockTextsOf(const QDateTime& time);
ClockTexts ClockTextsOf(const ClockFields& fields);

// The service commands, the unit's clock and the password: each sends one
// command through the mailbox with a blocking write whose outcome the
// transactions show, after the checks its input needs. Refused input is shown
// in a box and nothing is sent.
class ServiceCommands {
public:
    ServiceCommands(Transactions& transactions, RegisterImages& images, UserDialogs& dialogs)
        : transactions_(transactions), images_(images), dialogs_(dialogs) {}

    // Puts the code and parameter into the command block and writes it.
    void Send(CommandCode code, std::uint32_t parameter);

    void CalibrateZero() { Send(CommandCode::CalibrateCurrent, 0); }
    // The measured current in mA; false (conversion error box) for a text
    // that is not an integer.
    bool Calibrate(const QString& milliamperes);
    void ClearJournal() { Send(CommandCode::ClearJournal, 0); }
    // SetRemainingCharge, SetFullCharge or SetCycleCount with a decimal
    // integer; false after the "Ошибка!" box for any other text.
    bool SetCounter(CommandCode code, const QString& text);
    // Only the buzzer bit is decided; every other mode bit is sent as 0.
    void SetMode(bool buzzer);

    // Reads registers 0..49 into the monitor image (kept as they were when
    // the read fails) and decodes the unit's clock from it.
    ClockFields ReadClock();
    // The clock fields of the texts, after the conversion error box for a
    // text that is not an integer or a box naming a field out of its range.
    std::optional<ClockFields> ClockFromTexts(const ClockTexts& texts);
    // Sends SetClock with the fields of the texts; false when refused.
    bool SetClock(const ClockTexts& texts);

    // Asks for the password in a masked edit and logs in; nothing is sent
    // when the input is cancelled or refused. The login state read back from
    // the unit afterwards (false when nothing was sent).
    bool LogIn();
    // Logs in with a password given directly (the command-line tool). The
    // read-back decides the outcome box: "Пароль не принят" when the unit
    // stays logged out, the write's success box when it logged in or gave no
    // answer to the read. Nothing when the password was refused before
    // sending.
    std::optional<bool> LogInWith(const QString& password);
    // Logs out; the login state read back afterwards.
    bool LogOut();
    // Asks for a new password and sets it; false when nothing was sent.
    bool NewPassword();
    bool SetPasswordTo(const QString& password);

    // Bit 5 of Battery_Mode after reading registers 0..49 (the last polled
    // value when the read fails).
    bool ReadLoginState();

    const CommandBlock& block() const { return block_; }
    // Whether the last read of registers 0..49 (clock or login state) was
    // answered; when it was not, the image kept its last polled words.
    bool lastReadGood() const { return lastReadGood_; }

private:
    // The packed password, or nothing after a box for a text that is not
    // four characters or holds one the code page lacks.
    std::optional<std::uint32_t> CheckedPassword(const QString& text);

    Transactions& transactions_;
    RegisterImages& images_;
    UserDialogs& dialogs_;
    // Reads registers 0..49 into the monitor image when the unit answers.
    void ReadBaseBlock();

    CommandBlock block_;
    bool lastReadGood_ = false;
};

}  // namespace kelvra
