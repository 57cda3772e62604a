#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/SettingsWriter.h"
#include "display/DisplayOptions.h"
#include "files/Csv.h"
#include "ui/WallClock.h"

namespace kelvra {

// A settings write that can be checked and undone: before the block is sent,
// what the unit holds is read and kept as a table file in the backups
// folder; after the unit echoed the write, the block is read back and
// compared word for word with what was sent.

// One row of a block whose words differ between two versions of the block:
// its grid row, its name and the texts of both versions as the grid shows
// them in a value mode.
// How far the remaining capacity read back after a base-block write may lie
// from the value written and still count as taken (mAh): what the unit can
// have counted of the pack current of `baseBlock` (registers 0..49 as read
// back) in `seconds` between the write and the read-back, doubled, plus one.
std::int64_t RemainingCapacityTolerance(const std::vector<std::uint16_t>& baseBlock,
                                        double seconds);

struct RowChange {
    int row = 0;
    QString name;
    QString from;
    QString to;
};

// The rows of `block` whose words (those that are sent) differ between
// `from` and `to` (each the block's first `count` words), with their texts
// in `mode`.
std::vector<RowChange> ChangedRows(const WriteBlock& block, const std::vector<std::uint16_t>& from,
                                   const std::vector<std::uint16_t>& to, ValueMode mode,
                                   NameMode names, QChar decimalSeparator);

// The rows of a settings table file (row 0 its header, the value rows found
// by their names in column 1, in either naming mode) whose values would
// write other words into `block` than the unit holds (`unitWords`, the
// block's first `count` words), as `settings write` would convert them: the
// numbers, not their texts, are compared, so "6.4E4" and "64000" are equal,
// and so are "3,65" and "3.65"; a text the display shows for the unit's
// words keeps them. A value that would not convert, or that its register does
// not hold, is listed too. `from` is the unit's text, `to` the file's; rows
// the file does not hold are left out.
std::vector<RowChange> TableDifferences(const WriteBlock& block,
                                        const std::vector<std::uint16_t>& unitWords,
                                        const CsvRows& rows, ValueMode mode, NameMode names,
                                        QChar decimalSeparator);

// The rows of a block as a table file in the format the window saves a grid
// in, the block's words given, every other word zero.
CsvRows BlockTableRows(const WriteBlock& block, const std::vector<std::uint16_t>& words,
                       ValueMode mode, NameMode names, QChar decimalSeparator);

// The folder backups go to: the window's application data folder +
// "/backups" (the same for kelvra-cli, so each lists the other's backups).
QString SettingsBackupFolder();

// A free name for a backup taken at `time` of a block of `grid`: the default
// table-file name ("yymmdd_hh-nn-ss" + the grid's suffix), or with "-2",
// "-3" ... after the time when a backup of that second already exists.
QString BackupFilePath(const QString& folder, Grid grid, const QDateTime& time);

// The backups in `folder` (files named as BackupFilePath names them), newest
// first.
QStringList BackupFiles(const QString& folder);

// Of backup file names (any order), those to remove at `now`: older than 90
// days by the time in their name, never one of the ten newest.
QStringList BackupsToRemove(const QStringList& names, const QDateTime& now);

// The text of the "Проверка записи" box for rows that differ after a write.
QString VerifyFailedText(const std::vector<RowChange>& rows);

// The box texts of this check.
inline const QString kVerifyCaption = QStringLiteral("Проверка записи");

class CheckedSettingsWrite {
public:
    CheckedSettingsWrite(Transactions& transactions, RegisterImages& images, UserDialogs& dialogs,
                         WallClock clock, QString folder)
        : transactions_(transactions),
          images_(images),
          dialogs_(dialogs),
          clock_(std::move(clock)),
          folder_(std::move(folder)) {}

    // Reads the block from the unit. Nothing after a box saying why.
    std::optional<std::vector<std::uint16_t>> ReadForBackup(const WriteBlock& block);
    // Saves `words` (what the unit held) as a backup table in register values,
    // so that writing it back gives the very same words, then removes old
    // backups. The path, or an empty text after the box that says why.
    QString SaveBackup(const WriteBlock& block, const std::vector<std::uint16_t>& words,
                       NameMode names, QChar decimalSeparator);
    // Removes the backups BackupsToRemove names.
    void PruneBackups();

    struct Outcome {
        bool accepted = false;  // the unit echoed the write
        bool verified = false;  // read back and found the same
        bool readBack = false;  // the image holds what was read back
        std::vector<RowChange> differing;
    };
    // Sends the block's words; once the unit echoed them, reads the block
    // back and compares. Equal: the write's success box. Different: the
    // "Проверка записи" box listing the rows, the image holding what the
    // unit holds. `before` is what the unit held (the backup): a write that
    // moves the unit to another address or line format is not read back, as
    // the unit would no longer answer the request.
    Outcome SendAndVerify(const WriteBlock& block, const std::vector<std::uint16_t>& words,
                          const std::vector<std::uint16_t>& before, ValueMode mode, NameMode names,
                          QChar decimalSeparator);

    // Backup, write and check in one; nothing is sent (and nothing is
    // accepted) when the backup could not be read or saved.
    Outcome Write(const WriteBlock& block, const std::vector<std::uint16_t>& words, ValueMode mode,
                  NameMode names, QChar decimalSeparator);

private:
    Transactions& transactions_;
    RegisterImages& images_;
    UserDialogs& dialogs_;
    WallClock clock_;
    QString folder_;
};

}  // namespace kelvra
