#pragma once

// What the docs test reads out of the README and the guides: the commands of
// their `sh` blocks, their links, their headings' anchors and the folder
// table of the developer's guide.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// One Markdown file of the docs, by its path relative to the source folder.
struct GuideFile {
    QString path;   // "README.md", "docs/gateway.md"
    QStringList lines;
};

// README.md and every docs/*.md under `sourceDir`.
std::vector<GuideFile> ReadGuides(const QString& sourceDir);

// A command shown in a fenced `sh` block, continuation lines joined.
struct ShownCommand {
    QString file;
    int line = 0;       // 1-based, of the command's first line
    QString text;       // without its comment, spaces trimmed
    QString marker;     // "needs …" of the line's or the block's comment; empty: runnable
};

std::vector<ShownCommand> ShownCommands(const GuideFile& file);

// The reasons a command may be marked as not runnable here. A marker is
// "# needs " followed by one or more of them joined with " and ".
const QStringList& AgreedReasons();
bool IsAgreedMarker(const QString& marker);

// A link of the Markdown text outside code: its target as written.
struct ShownLink {
    QString file;
    int line = 0;
    QString target;
};

std::vector<ShownLink> Links(const GuideFile& file);

// GitHub's anchors of the file's headings: lower case, punctuation dropped,
// spaces made hyphens, a repeated one numbered "-1", "-2".
QStringList Anchors(const GuideFile& file);
QString GithubAnchor(const QString& heading);

// The backquoted first cells ("`link/`") of the table under `heading`.
QStringList TableFolders(const GuideFile& file, const QString& heading);

// The rows of the developer's picture of the rooms ("  3 | link | …" lines of
// the first text block under `heading`): each room's row, and the pairs
// marked "a <-> b" that may include each other.
struct RoomRows {
    std::vector<std::pair<QString, int>> rooms;
    std::vector<std::pair<QString, QString>> pairs;
    // A room and one header of another room it may include beyond its row
    // ("port", "link/Crc16.h"): a header that includes nothing of Kelvra's.
    std::vector<std::pair<QString, QString>> also;
};

RoomRows ReadRoomRows(const GuideFile& file, const QString& heading);
