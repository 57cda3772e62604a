/*
 * Shows a live, capped table of recorded traffic entries and lets the user pause it, filter it to
 * errors, clear it and save it. TrafficModel keeps two deques of decoded rows, one with every
 * entry and one with errors only, each trimmed to the capacity. It serves whichever deque the
 * filter selects, so switching the filter only resets the view. While visible, TrafficPage polls
 * the record on a timer for entries newer than the last number it has seen, then hands them to
 * Append. The count that Append returns tells the page how many rows left the top, so it can keep
 * the user's reading position.
 */
#include "traffic/TrafficPage.h"

#include <algorithm>
#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "files/TableFiles.h"

namespace kelvra {

namespace {
enum Column { kTime, kGap, kDirection, kLength, kBytes, kMeaning, kResult, kColumns };
const QColor kErrorBackground(255, 214, 214);
// The bytes a cell shows; the tool tip and a saved file have them all.
constexpr qsizetype kShownBytes = 40;
}  // namespace

// --- TrafficModel ----------------------------------------------------------------------

TrafficModel::TrafficModel(std::size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), capacity_(capacity > 0 ? capacity : 1) {}

const std::deque<TrafficModel::Row>& TrafficModel::Shown() const {
    // Append keeps both deques up to date, so the filter picks a list rather than rebuilding one.
    return onlyErrors_ ? errors_ : all_;
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(Shown().size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// Gives the full text of one shown row, the same fields SaveTo joins with tabs; at() throws
// std::out_of_range for a row outside the shown list.
QStringList TrafficModel::Fields(int row) const {
    const Row& r = Shown().at(static_cast<std::size_t>(row));
    return TrafficFields(r.entry, r.meaning);
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    // An index beyond the shown list yields an empty value rather than reading past the deque.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = Shown()[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kTime:
                    return r.time;
                case kGap:
                    return QString::number(r.entry.gapMs);
                case kDirection:
                    return TrafficDirectionText(r.entry.kind);
                case kLength:
                    // Length counts the wire bytes, not the shortened hex that the Bytes column
                    // holds.
                    return QString::number(TrafficWireBytes(r.entry).size());
                case kBytes:
                    return r.shownBytes;
                case kMeaning:
                    return r.meaning.meaning;
                case kResult:
                    return TrafficResultText(r.meaning.result);
                default:
                    return {};
            }
        case Qt::BackgroundRole:
            // Every column of an error row gets the colour, so the whole row stands out.
            if (IsTrafficError(r.meaning.result))
                return kErrorBackground;
            return {};
        case Qt::ToolTipRole:
            // Only the Bytes cell has a tool tip, and it carries the full hex that the cell may
            // cut at 40 bytes.
            if (index.column() == kBytes)
                return TrafficHex(TrafficWireBytes(r.entry));
            return {};
        default:
            return {};
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    // value() yields an empty string for a section outside the headings list.
    return TrafficHeadings().value(section);
}

int TrafficModel::Append(std::vector<TrafficEntry> entries) {
    if (entries.empty())
        return 0;
    // The view is bound to this deque, and only changes to it are announced with begin/end calls;
    // the other deque changes silently.
    std::deque<Row>& shown = onlyErrors_ ? errors_ : all_;
    std::vector<Row> incoming;
    incoming.reserve(entries.size());
    std::size_t shownIncoming = 0;
    for (TrafficEntry& e : entries) {
        Row row{std::move(e), {}, {}, {}};
        row.meaning = DecodeTraffic(row.entry);
        row.time = TrafficTimeText(row.entry.msecsSinceEpoch);
        const QByteArray& bytes = TrafficWireBytes(row.entry);
        // A row longer than 40 bytes shows the hex of the first 40 plus an ellipsis; the full
        // bytes stay in entry.
        row.shownBytes = bytes.size() > kShownBytes
                             ? TrafficHex(bytes.left(kShownBytes)) + QStringLiteral(" …")
                             : TrafficHex(bytes);
        // The shown rows are counted in advance, so the removal and insertion ranges can be
        // announced before any row moves.
        if (!onlyErrors_ || IsTrafficError(row.meaning.result))
            ++shownIncoming;
        incoming.push_back(std::move(row));
    }
    // The oldest go first, in one removal, so that the view never holds more
    // than the capacity.
    const std::size_t keep = std::min(shownIncoming, capacity_);
    // Example with capacity 5: 4 shown rows and 3 incoming shown rows give keep 3 and over 2, so
    // rows 0–1 go and the new rows land at 2–4. With 7 incoming, keep is 5 and over is 4, which
    // empties the deque before the insert.
    const std::size_t over = shown.size() + keep > capacity_ ? shown.size() + keep - capacity_ : 0;
    if (over > 0) {
        beginRemoveRows({}, 0, static_cast<int>(over) - 1);
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(over));
        endRemoveRows();
    }
    std::deque<Row>& other = onlyErrors_ ? all_ : errors_;
    // Taken after the removal, so the insert range starts at the new end.
    const int at = static_cast<int>(shown.size());
    if (keep > 0)
        beginInsertRows({}, at, at + static_cast<int>(keep) - 1);
    // With 7 incoming and capacity 5, skipShown is 2, so the two oldest shown incoming rows never
    // enter the view.
    std::size_t skipShown = shownIncoming - keep;  // newer than the capacity allows
    for (Row& row : incoming) {
        const bool error = IsTrafficError(row.meaning.result);
        const bool inShown = !onlyErrors_ || error;
        // When filtering, the other deque is all_ and takes every row; otherwise it is errors_ and
        // takes errors only.
        const bool inOther = onlyErrors_ || error;
        if (inOther) {
            // The row is copied here before the move below, so the other deque never gets a
            // moved-from row; that deque trims itself one row at a time, unannounced.
            other.push_back(row);
            if (other.size() > capacity_)
                other.pop_front();
        }
        if (inShown) {
            if (skipShown > 0)
                --skipShown;
            else
                shown.push_back(std::move(row));
        }
    }
    if (keep > 0)
        endInsertRows();
    // Only rows removed from the shown deque count; trimming the other deque isn't reported.
    return static_cast<int>(over);
}

void TrafficModel::Clear() {
    // Both lists are emptied under one reset, since the hidden one would otherwise reappear when
    // the filter is switched.
    beginResetModel();
    all_.clear();
    errors_.clear();
    endResetModel();
}

void TrafficModel::SetOnlyErrors(bool on) {
    // Skipping an unchanged flag spares the view a reset, which would drop its selection and
    // scroll place.
    if (on == onlyErrors_)
        return;
    beginResetModel();
    onlyErrors_ = on;
    endResetModel();
}

// --- TrafficPage -----------------------------------------------------------------------

TrafficPage::TrafficPage(TrafficRecord& record, UserDialogs& dialogs, WallClock clock,
                         QString folder, QWidget* parent)
    : QWidget(parent),
      record_(record),
      dialogs_(dialogs),
      clock_(std::move(clock)),
      folder_(std::move(folder)),
      model_(new TrafficModel(record.capacity(), this)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("TabSheet_TRAFFIC_"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    layout->addLayout(bar);
    Button_PAUSE_ = new QPushButton(QStringLiteral("Пауза"), this);
    Button_PAUSE_->setObjectName(QStringLiteral("Button_PAUSE_"));
    Button_PAUSE_->setCheckable(true);
    CheckBox_ONLYERRORS_ = new QCheckBox(QStringLiteral("Только ошибки"), this);
    CheckBox_ONLYERRORS_->setObjectName(QStringLiteral("CheckBox_ONLYERRORS_"));
    Button_CLEAR_ = new QPushButton(QStringLiteral("Очистить"), this);
    Button_CLEAR_->setObjectName(QStringLiteral("Button_CLEAR_"));
    Button_SAVE_ = new QPushButton(QStringLiteral("Сохранить"), this);
    Button_SAVE_->setObjectName(QStringLiteral("Button_SAVE_"));
    bar->addWidget(Button_PAUSE_);
    bar->addWidget(CheckBox_ONLYERRORS_);
    bar->addWidget(Button_CLEAR_);
    bar->addWidget(Button_SAVE_);
    bar->addStretch(1);

    Table_TRAFFIC_ = new QTableView(this);
    Table_TRAFFIC_->setObjectName(QStringLiteral("Table_TRAFFIC_"));
    Table_TRAFFIC_->setModel(model_);
    Table_TRAFFIC_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table_TRAFFIC_->setWordWrap(false);
    Table_TRAFFIC_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed row heights and column widths: the view never measures 20,000
    // rows to lay them out.
    QHeaderView* rows = Table_TRAFFIC_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is one line of text tall plus a margin, which matches setWordWrap(false).
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    rows->hide();
    QHeaderView* columns = Table_TRAFFIC_->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Widths are in digits of the current font, in Column order: Time, Gap, Direction, Length,
    // Bytes, Meaning, Result.
    const int widths[kColumns] = {14 * digit, 9 * digit, 5 * digit, 6 * digit,
                                  48 * digit, 40 * digit, 18 * digit};
    // A heading keeps its whole text in every style (Windows' own draws
    // wider margins around it).
    for (int c = 0; c < kColumns; ++c)
        columns->resizeSection(c, std::max(widths[c], columns->sectionSizeHint(c)));
    columns->setStretchLastSection(true);
    layout->addWidget(Table_TRAFFIC_, 1);

    // The timer runs only while the page is shown, started in showEvent and stopped in hideEvent.
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TrafficPage::Refresh);
    connect(Button_PAUSE_, &QPushButton::toggled, this, [this](bool paused) {
        // Leaving pause fetches at once what the record gathered meanwhile, rather than waiting
        // for the next tick.
        if (!paused)
            Refresh();
    });
    connect(CheckBox_ONLYERRORS_, &QCheckBox::toggled, this, [this](bool on) {
        model_->SetOnlyErrors(on);
        // The reset puts the view at the top, so it is moved back to the newest row.
        Table_TRAFFIC_->scrollToBottom();
    });
    connect(Button_CLEAR_, &QPushButton::clicked, this, &TrafficPage::Clear);
    connect(Button_SAVE_, &QPushButton::clicked, this, &TrafficPage::Save);
}

void TrafficPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Entries recorded while the page was hidden are fetched before the timer restarts, because
    // seen_ still marks where the page stopped.
    Refresh();
    Table_TRAFFIC_->scrollToBottom();
    timer_->start();
}

void TrafficPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

void TrafficPage::Refresh() {
    // While paused, seen_ does not move, so the next unpaused refresh asks for everything recorded
    // since.
    if (Button_PAUSE_->isChecked())
        return;
    std::vector<TrafficEntry> entries = record_.Since(seen_);
    if (entries.empty())
        return;
    // The last entry's number becomes the mark for the next Since() call.
    seen_ = entries.back().number;
    // Follow the newest entry unless the user has scrolled up to read.
    QScrollBar* bar = Table_TRAFFIC_->verticalScrollBar();
    // This is read before Append changes the row count, since afterwards the maximum will have
    // grown.
    const bool follow = bar->value() >= bar->maximum();
    const int dropped = model_->Append(std::move(entries));
    if (follow)
        Table_TRAFFIC_->scrollToBottom();
    else if (dropped > 0)
        // The rows being read stay in view when the oldest leave a full
        // page: the view moves up by as many rows as left above it.
        bar->setValue(std::max(bar->minimum(), bar->value() - dropped));
}

void TrafficPage::Clear() {
    // What was recorded up to now stays out of the view, paused or not.
    seen_ = record_.Newest();
    model_->Clear();
}

bool TrafficPage::SaveTo(const QString& path) {
    QByteArray text;
    // The rows follow the current filter, and Fields gives the full bytes, not the 40-byte cut.
    for (int r = 0; r < model_->rowCount(); ++r)
        text += model_->Fields(r).join(QLatin1Char('\t')).toUtf8() + '\n';
    QFile file(path);
    // A short write or a failed flush also counts as failure; the message names the path and the
    // file's error string.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text) != text.size() || !file.flush()) {
        dialogs_.Message(CannotCreateText(path, file.errorString()), QString(), DialogIcon::Error);
        return false;
    }
    file.close();
    return true;
}

void TrafficPage::Save() {
    const QString path = dialogs_.SaveFileName(
        {folder_, DefaultFileName(clock_(), QStringLiteral("_traffic.txt")),
         QStringLiteral("Запись обмена (*_traffic.txt);;Текстовые файлы (*.txt);;Все файлы (*)")});
    // An empty path ends the save with nothing written.
    if (path.isEmpty())
        return;
    // SaveTo reports its own failure to the user, so its result isn't needed here.
    SaveTo(path);
}

}  // namespace kelvra
