#include "docs/GuideText.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

// README.md comes first, then the docs files sorted by name, all given as paths relative to
// sourceDir. A file that cannot be opened is skipped without notice.
std::vector<GuideFile> ReadGuides(const QString& sourceDir) {
    QStringList paths{QStringLiteral("README.md")};
    const QDir docs(sourceDir + QStringLiteral("/docs"));
    for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        paths << QStringLiteral("docs/") + name;
    std::vector<GuideFile> files;
    for (const QString& path : paths) {
        QFile f(sourceDir + QLatin1Char('/') + path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        files.push_back({path, QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))});
    }
    return files;
}

namespace {

// Only a fence at the very start of a line counts; indented fences are read as text.
bool IsFence(const QString& line) { return line.startsWith(QStringLiteral("```")); }

// The comment of a shell line: from a '#' outside quotes that starts a word.
int CommentStart(const QString& line) {
    // The quote that opened the current span, null outside quotes; a '#' inside a span is text.
    // For example, in `echo "a #b" # needs root` only the second '#' is returned, and in `a#b` no
    // '#' is, since it does not follow a space.
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('#') && (i == 0 || line.at(i - 1).isSpace())) {
            return i;
        }
    }
    return -1;
}

// Strips every leading '#' and blank; the result is kept only when it starts with "needs ". For
// example, "## needs root" gives "needs root", while "# build" gives empty.
QString MarkerOf(const QString& comment) {
    QString text = comment;
    while (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    text = text.trimmed();
    return text.startsWith(QStringLiteral("needs ")) ? text : QString();
}

}  // namespace

const QStringList& AgreedReasons() {
    // Built once, on first call.
    static const QStringList reasons{
        QStringLiteral("a real converter"), QStringLiteral("root"),
        QStringLiteral("the network"),      QStringLiteral("Windows"),
        QStringLiteral("the Qt kit"),       QStringLiteral("a display"),
        QStringLiteral("a long build"),     QStringLiteral("the unit's firmware image"),
    };
    return reasons;
}

bool IsAgreedMarker(const QString& marker) {
    if (!marker.startsWith(QStringLiteral("needs ")))
        return false;
    // Skips the six characters of "needs " and splits on " and ", so every part must be agreed:
    // "needs root and the network" passes, "needs root and luck" fails.
    const QStringList parts = marker.mid(6).split(QStringLiteral(" and "));
    for (const QString& part : parts)
        if (!AgreedReasons().contains(part.trimmed()))
            return false;
    return true;
}

std::vector<ShownCommand> ShownCommands(const GuideFile& file) {
    std::vector<ShownCommand> commands;
    // inSh and inOther track open fences, so that any fence closes whichever block is open;
    // firstLine stays true across blank lines until the block's first non-blank line.
    bool inSh = false, inOther = false, firstLine = false;
    QString blockMarker;
    ShownCommand pending;
    bool continuing = false;
    for (int i = 0; i < file.lines.size(); ++i) {
        const QString& raw = file.lines.at(i);
        if (IsFence(raw)) {
            if (inSh || inOther) {
                inSh = inOther = false;
                continuing = false;
            } else if (raw.mid(3).trimmed() == QStringLiteral("sh")) {
                inSh = true;
                firstLine = true;
                blockMarker.clear();
            } else {
                inOther = true;
            }
            continue;
        }
        if (!inSh)
            continue;
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // While a command is continued, a '#' line is joined as code; otherwise an own-line
        // comment is skipped, and only the block's first line can set the marker.
        if (!continuing && line.startsWith(QLatin1Char('#'))) {
            // A comment line of its own: as the block's first line it marks
            // the whole block.
            if (firstLine)
                blockMarker = MarkerOf(line);
            firstLine = false;
            continue;
        }
        firstLine = false;
        QString code = line;
        QString marker;
        const int hash = CommentStart(line);
        if (hash >= 0) {
            marker = MarkerOf(line.mid(hash));
            code = line.left(hash).trimmed();
        }
        const bool more = code.endsWith(QLatin1Char('\\'));
        if (more)
            code.chop(1);
        code = code.trimmed();
        // A new command takes the 1-based number of its first line and inherits the block marker;
        // a marker on any of its lines replaces it.
        if (!continuing) {
            pending = ShownCommand{file.path, i + 1, code, blockMarker};
        } else {
            pending.text += QLatin1Char(' ') + code;
        }
        if (!marker.isEmpty())
            pending.marker = marker;
        continuing = more;
        // A command whose last line still ends in a backslash when the fence closes is never
        // pushed; simplified collapses the joins' spacing.
        if (!more) {
            pending.text = pending.text.simplified();
            commands.push_back(pending);
        }
    }
    return commands;
}

std::vector<ShownLink> Links(const GuideFile& file) {
    // Captures the target of "](target)" up to the first ')' or blank; inline code spans are
    // removed first, so links shown as code are not collected.
    static const QRegularExpression link(QStringLiteral(R"(\]\(([^)\s]+)\))"));
    static const QRegularExpression code(QStringLiteral("`[^`]*`"));
    std::vector<ShownLink> links;
    bool inCode = false;
    for (int i = 0; i < file.lines.size(); ++i) {
        const QString& line = file.lines.at(i);
        if (IsFence(line)) {
            inCode = !inCode;
            continue;
        }
        if (inCode)
            continue;
        QString text = line;
        text.replace(code, QString());
        for (auto m = link.globalMatch(text); m.hasNext();)
            links.push_back({file.path, i + 1, m.next().captured(1)});
    }
    return links;
}

// Lower-cases, keeps letters, digits, '-' and '_', turns each space into '-' and drops the rest.
// For example, "Build & run" gives "build--run".
QString GithubAnchor(const QString& heading) {
    QString anchor;
    for (const QChar c : heading.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            anchor += c;
        else if (c == QLatin1Char(' '))
            anchor += QLatin1Char('-');
    }
    return anchor;
}

QStringList Anchors(const GuideFile& file) {
    QStringList anchors;
    QHash<QString, int> seen;
    bool inCode = false;
    for (const QString& line : file.lines) {
        if (IsFence(line)) {
            inCode = !inCode;
            continue;
        }
        if (inCode || !line.startsWith(QLatin1Char('#')))
            continue;
        int level = 0;
        while (level < line.size() && line.at(level) == QLatin1Char('#'))
            ++level;
        // Only headings of one to six '#' followed by a space count. A repeated anchor gets -1, -2
        // and so on, so two "Usage" headings give "usage" and "usage-1".
        if (level > 6 || level >= line.size() || line.at(level) != QLatin1Char(' '))
            continue;
        const QString base = GithubAnchor(line.mid(level + 1).trimmed());
        const int n = seen.value(base, 0);
        seen[base] = n + 1;
        anchors << (n == 0 ? base : base + QLatin1Char('-') + QString::number(n));
    }
    return anchors;
}

QStringList TableFolders(const GuideFile& file, const QString& heading) {
    // Matches a first table cell holding one backquoted name ending in '/', captured without the
    // slash: "| `src/` |" gives "src".
    static const QRegularExpression cell(QStringLiteral(R"(^\|\s*`([^`/]+)/`\s*\|)"));
    QStringList folders;
    bool inSection = false;
    for (const QString& line : file.lines) {
        // A section runs to the next "## " line; "### " lines do not match, so subsections stay
        // inside it.
        if (line.startsWith(QStringLiteral("## "))) {
            inSection = line.mid(3).trimmed() == heading;
            continue;
        }
        if (!inSection)
            continue;
        const auto m = cell.match(line);
        if (m.hasMatch())
            folders << m.captured(1);
    }
    return folders;
}

RoomRows ReadRoomRows(const GuideFile& file, const QString& heading) {
    // A row is a number, then a cell of lower-case words up to the next '|'. Every word there gets
    // that number, and each "a <-> b" also records a pair, so "3 | alpha <-> beta |" yields
    // (alpha,3), (beta,3) and (alpha,beta).
    static const QRegularExpression row(QStringLiteral(R"(^\s*(\d+)\s*\|([^|]*)\|)"));
    static const QRegularExpression pair(QStringLiteral(R"(([a-z]+)\s*<->\s*([a-z]+))"));
    static const QRegularExpression word(QStringLiteral("[a-z]+"));
    static const QRegularExpression also(
        QStringLiteral(R"(^\s*also\s*\|\s*([a-z]+)\s*->\s*([a-z]+/[A-Za-z0-9_]+\.h)\s*\|)"));
    RoomRows rows;
    bool inSection = false, inBlock = false;
    for (const QString& line : file.lines) {
        if (line.startsWith(QStringLiteral("## "))) {
            inSection = line.mid(3).trimmed() == heading;
            continue;
        }
        if (!inSection)
            continue;
        // Only the section's first fenced block is read: its closing fence ends the whole scan.
        if (IsFence(line)) {
            if (inBlock)
                break;
            inBlock = true;
            continue;
        }
        if (!inBlock)
            continue;
        // "also" lines are tested first; they map a word to a header path and add no room.
        if (const auto a = also.match(line); a.hasMatch()) {
            rows.also.emplace_back(a.captured(1), a.captured(2));
            continue;
        }
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        const int number = m.captured(1).toInt();
        const QString rooms = m.captured(2);
        for (auto it = word.globalMatch(rooms); it.hasNext();)
            rows.rooms.emplace_back(it.next().captured(), number);
        for (auto it = pair.globalMatch(rooms); it.hasNext();) {
            const auto p = it.next();
            rows.pairs.emplace_back(p.captured(1), p.captured(2));
        }
    }
    return rows;
}
