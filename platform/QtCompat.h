#pragma once

// Where Qt 6.1 (the Windows kit) and Qt 6.4 (Debian) differ, the one
// spelling that builds with both.

#include <QList>
#include <QObject>
#include <QString>

namespace kelvra {

// The children of `parent` of type T, direct ones only (Qt 6.3 added the
// overload without a name).
template <typename T>
QList<T> DirectChildren(const QObject* parent) {
    return parent->findChildren<T>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace kelvra
