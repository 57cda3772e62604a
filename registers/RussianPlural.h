#pragma once

// Russian nouns agree with the number before them: "1 изменение",
// "2 изменения", "5 изменений", "21 изменение", "11 изменений".

#include <QString>

namespace kelvra {

// The form of a noun that goes with `n`: `one` after 1, 21, 101 …; `few`
// after 2–4, 22–24 …; `many` after 0, 5–20, 25–30 … and 11–14 of every
// hundred.
inline const QString& CountedWord(long long n, const QString& one, const QString& few,
                                  const QString& many) {
    const long long a = n < 0 ? -n : n;
    const long long tens = a % 100;
    const long long units = a % 10;
    if (tens >= 11 && tens <= 14)
        return many;
    if (units == 1)
        return one;
    if (units >= 2 && units <= 4)
        return few;
    return many;
}

}  // namespace kelvra
