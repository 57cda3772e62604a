#include "display/StaleMark.h"

#include <QAbstractItemView>
#include <QGraphicsOpacityEffect>

namespace kelvra {

StaleMark::StaleMark(WallClock clock, std::vector<QWidget*> greyed, QObject* parent)
    : QObject(parent), data_(std::move(clock)), greyed_(std::move(greyed)) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &StaleMark::Refresh);
}

QLabel* StaleMark::NewLabel(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("QLabel { color: #b35900; font-weight: bold; }"));
    label->setText(data_.MarkText());
    label->setVisible(!label->text().isEmpty());
    labels_.push_back(label);
    return label;
}

void StaleMark::Start(std::chrono::milliseconds period) {
    data_.Start(period);
    timer_.start();
    Refresh();
}

void StaleMark::OnGoodCycle() {
    data_.OnGoodCycle();
    Refresh();
}

void StaleMark::Stop() {
    // The timer goes on: the values left on screen keep ageing.
    data_.Stop();
    Refresh();
}

void StaleMark::Refresh() {
    const QString text = data_.MarkText();
    for (QLabel* label : labels_) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
    }
    Grey(!text.isEmpty());
}

void StaleMark::Grey(bool on) {
    if (on == shown_)
        return;
    shown_ = on;
    for (QWidget* w : greyed_) {
        // A graphics effect on a scrolled view breaks its painting (parts of
        // other widgets show through): a grid gets grey texts instead.
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            QPalette palette = view->palette();
            palette.setColor(QPalette::Text,
                             on ? QColor(Qt::gray) : QPalette().color(QPalette::Text));
            view->setPalette(palette);
            view->viewport()->update();
        } else if (on) {
            auto* effect = new QGraphicsOpacityEffect(w);
            effect->setOpacity(0.35);
            w->setGraphicsEffect(effect);  // the widget owns it
        } else {
            w->setGraphicsEffect(nullptr);
        }
    }
}

}  // namespace kelvra
