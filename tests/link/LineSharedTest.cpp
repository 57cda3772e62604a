// Another master on the line: whole frames that are neither an answer to a
// request of ours nor a late one are counted, and at the third the link says
// once that another program may be using the converter.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <vector>

#include "link/Crc16.h"
#include "link/LinkEvents.h"

namespace kelvra {
namespace {

class SharedLineEvents : public LinkEvents {
public:
    void StatusText(int, const QString&) override {}
    void TraceLines(const QStringList&) override {}
    void CountersChanged(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ErrorPercentChanged(const QString&) override {}
    void DataLogError(const QDateTime&, const QString&) override {}
    void LineShared(const QString& text) override { said << text; }
    QStringList said;
};

QByteArray Frame(std::vector<std::uint8_t> bytes) {
    bytes.resize(bytes.size() + 2);
    AppendCrc16(bytes.data(), bytes.size() - 2);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

TEST(LineShared, ForeignFramesAreSaidOnceAndOurLateAnswersNever) {
    // Our request: unit 1, read 2 registers from 0x0000.
    const QByteArray ours = Frame({1, 3, 0, 0, 0, 2});
    const QByteArray lateAnswer = Frame({1, 3, 4, 0, 1, 0, 2});
    const QByteArray lateException = Frame({1, 0x83, 2});
    // Another master reads the same unit elsewhere, and its answer.
    const QByteArray otherRequest = Frame({1, 3, 0x70, 0, 0, 49});
    const QByteArray otherAnswer = Frame({1, 3, 2, 0x12, 0x34});
    const QByteArray otherUnit = Frame({5, 3, 0, 0, 0, 2});
    const QByteArray noise = QByteArray::fromHex("00ff13a5");

    const struct {
        const char* name;
        std::vector<QByteArray> unasked;  // each a chunk that came with no request out
        bool said;
    } cases[] = {
        {"our late answers and exceptions", {lateAnswer, lateException, lateAnswer, lateAnswer},
         false},
        {"noise", {noise, noise, noise, noise}, false},
        {"two foreign frames", {otherRequest, otherAnswer}, false},
        {"three foreign frames", {otherRequest, otherAnswer, otherUnit}, true},
        {"a request and its answer in one chunk, then another", {otherRequest + otherAnswer,
                                                                 otherUnit},
         true},
        {"many foreign frames", {otherRequest, otherAnswer, otherUnit, otherRequest, otherAnswer},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedLineEvents events;
        LinkCounters counters;
        LinkReporter reporter(events, counters, false, QLatin1Char(','));
        reporter.Sent(reinterpret_cast<const std::uint8_t*>(ours.constData()),
                      static_cast<std::size_t>(ours.size()));
        for (const QByteArray& chunk : c.unasked)
            reporter.Unasked(chunk);
        EXPECT_EQ(events.said, c.said ? QStringList{LinkReporter::LineSharedText()} : QStringList());
    }
}

}  // namespace
}  // namespace kelvra
