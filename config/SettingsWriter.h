#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/ValueConversion.h"
#include "display/Tables.h"
#include "link/RegisterImages.h"

namespace kelvra {

class Transactions;
class UserDialogs;

// One value row of a grid that is written back: its grid row, the first image
// word it covers, its conversion in Converted mode and its register's type.
struct CellConversion {
    int row;
    int word;
    Conv conv;
    RegType type;
};

// A block the window writes as a whole from one grid: the grid, the image it
// fills, the registers it is sent to and the rows that are read back. Words
// no row covers are sent as the image holds them.
struct WriteBlock {
    Grid grid;
    RegisterImages::Area area;
    std::uint16_t firstRegister;
    std::uint16_t count;  // registers sent; the image may hold more words
    std::vector<CellConversion> cells;
    bool followsValueMode;  // the RS-485 grid converts the same in both modes
};

const WriteBlock& RsWriteBlock();      // StringGrid_SETRS_ -> 0x6800, 6
const WriteBlock& ChargeWriteBlock();  // StringGrid_SETCHARGE_ -> 0x6C00, 48
const WriteBlock& AlarmWriteBlock();   // StringGrid_SETALARM_ -> 0x7000, 49
const WriteBlock& BaseWriteBlock();    // StringGrid_INFOBASE_ -> 0, 50
// The four, in that order.
std::vector<const WriteBlock*> WriteBlocks();

// The column-2 texts the display fills a block's grid with (rows 1.., index
// row - 1), from the images as they stand.
QStringList ShownValueTexts(const WriteBlock& block, const RegisterImages::Snapshot& images,
                            ValueMode mode, QChar decimalSeparator);

// The words of a block's image, the first `count` of them.
std::uint16_t* ImageWords(RegisterImages::Snapshot& images, RegisterImages::Area area);

// A cell that did not convert: its row, its text, and whether an integer was
// expected; or, with `range`, a number its register does not hold (the
// register integers it holds, and the conversion that scaled the number).
struct CellError {
    int row;
    QString text;
    bool integer;
    std::optional<ValueRange> range;
    Conv conv = Conv::Int16;
};

// Converts the value texts of a block (index row - 1) into `image`, row by
// row in ascending order, storing each row's words at once. A text equal to
// the one the display shows for the words it covers (`shown`), but for its
// decimal mark, keeps those words: the display rounds to a few digits, and
// converting such a text back would change values nobody edited. Either
// decimal mark is read (a table saved under other regional settings). Stops at the first text that
// does not convert or whose number its register does not hold (cutting it to the register's width
// would write another value); the rows before it stay stored.
std::optional<CellError> ConvertBlock(const WriteBlock& block, const QStringList& values,
                                      const QStringList& shown, ValueMode mode,
                                      QChar decimalSeparator, std::uint16_t* image);

// The box for a number its register does not hold, naming the row, the text
// and the range in the units the text was typed in:
// "Строка 1 (COV_Threshold): значение 99999 должно быть от -32,768 до 65,535!"
QString OutOfRangeText(const WriteBlock& block, const CellError& error, QChar decimalSeparator);

// The texts of the RS-485 grid's column 3 for rows 2 and 3 after a write: the
// decoding of an index inside its table, else the range message.
QString RsIndexText(int row, std::uint16_t value);

// The live check of the RS-485 grid while the operator types: the hint for
// rows 1..4 (index row - 1) from the value texts of rows 1..4; nothing for a
// row whose text is not an integer (its column 3 stays as it is).
std::vector<std::optional<QString>> RsEditHints(const QStringList& values);

// The words of a block after converting a grid's value texts into its image,
// and the cell that stopped the conversion, if any.
struct BlockConversion {
    std::vector<std::uint16_t> words;  // the block's first `count` image words
    std::optional<CellError> error;
};

// The settings write-back: converts a grid's value texts into its image and
// sends the whole block with one write, whose outcome the transactions show.
class SettingsWriter {
public:
    SettingsWriter(Transactions& transactions, RegisterImages& images, UserDialogs& dialogs)
        : transactions_(transactions), images_(images), dialogs_(dialogs) {}

    // Converts into the image; a text that does not convert is shown in the
    // conversion error box, a number beyond its register in the "Ошибка!"
    // box of OutOfRangeText.
    BlockConversion Convert(const WriteBlock& block, const QStringList& values, ValueMode mode,
                            QChar decimalSeparator);
    // Sends the block's words with one write.
    void Send(const WriteBlock& block, const std::vector<std::uint16_t>& words);

private:
    Transactions& transactions_;
    RegisterImages& images_;
    UserDialogs& dialogs_;
};

}  // namespace kelvra
