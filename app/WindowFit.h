#pragma once

// Whether a window fits: each caption of a page as wide and as tall as its
// text needs, each column heading of a table as wide as its text. Used by
// the program's own check (kelvra --fit-check, which the Windows build runs
// under wine) and by the tests of the window on Linux.

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

namespace kelvra {

// Every text control of the page that is smaller than its text needs:
// labels, check boxes and group titles. A wrapped label needs the height of
// its lines at the width it got.
inline QStringList ClippedTexts(QWidget* page) {
    QStringList clipped;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page))
            continue;
        QString text;
        QSize need;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
            need = l->wordWrap()
                       ? QSize(l->minimumSizeHint().width(), l->heightForWidth(l->width()))
                       : l->sizeHint();
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            text = c->text();
            need = c->sizeHint();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
            need = g->minimumSizeHint();
        } else {
            continue;
        }
        if (w->width() < need.width() || w->height() < need.height())
            clipped << QStringLiteral("\"%1\" %2x%3 < %4x%5")
                           .arg(text)
                           .arg(w->width())
                           .arg(w->height())
                           .arg(need.width())
                           .arg(need.height());
    }
    return clipped;
}

// Every column heading of the table that is narrower than its text needs.
inline QStringList ClippedHeadings(QHeaderView* header) {
    QStringList clipped;
    for (int c = 0; c < header->count(); ++c)
        if (!header->isSectionHidden(c) && header->sectionSize(c) < header->sectionSizeHint(c))
            clipped << QStringLiteral("\"%1\" %2 < %3")
                           .arg(header->model()->headerData(c, header->orientation()).toString())
                           .arg(header->sectionSize(c))
                           .arg(header->sectionSizeHint(c));
    return clipped;
}

// Brings up every page of the tab widget in turn, and every page of the tab
// widgets on it, and calls `check` with each page shown.
template <typename Check>
void ForEachPage(QTabWidget* tabs, const QString& path, const Check& check) {
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i))
            continue;
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        QWidget* page = tabs->widget(i);
        const QString here = path + QLatin1Char('/') + tabs->tabText(i);
        check(page, here);
        for (QTabWidget* inner : page->findChildren<QTabWidget*>()) {
            QWidget* up = inner->parentWidget();
            while (up && !qobject_cast<QTabWidget*>(up))
                up = up->parentWidget();
            if (up == tabs)  // on this page, not on a page of another inner one
                ForEachPage(inner, here, check);
        }
    }
}

}  // namespace kelvra
