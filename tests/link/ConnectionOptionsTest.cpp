// The connection options both programs share: the poll period rule and the
// dialog's list it maps to.

#include "link/ConnectionOptions.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

namespace kelvra {
namespace {

TEST(ConnectionOptions, PeriodsAreSecondsWithAPointOrAComma) {
    const struct {
        const char* text;
        std::optional<double> seconds;
        std::optional<QString> dialogItem;
    } cases[] = {
        {"0,25", 0.25, QStringLiteral("0,25")},
        {"0.25", 0.25, QStringLiteral("0,25")},
        {" 0.5 ", 0.5, QStringLiteral("0,5")},
        {"600", 600, QStringLiteral("600")},
        {"3", 3, std::nullopt},  // a number, but not one of the dialog's
        {"3600", 3600, std::nullopt},
        {"3601", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"1s", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PeriodSeconds(QString::fromLatin1(c.text)), c.seconds);
        EXPECT_EQ(DialogPeriodText(QString::fromLatin1(c.text)), c.dialogItem);
    }
    for (const QString& item : PeriodTexts())
        EXPECT_EQ(DialogPeriodText(item), item);
}

}  // namespace
}  // namespace kelvra
