#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvra {

// What a record of the line holds: a frame the host sent, the answer it took
// in, bytes that came while no request was out, or an awaited answer that
// never came.
enum class TrafficKind : std::uint8_t { Request, Answer, Unasked, NoAnswer };

// One event on the line. The time is the wall clock at recording, to the
// millisecond; the gap is measured on the steady clock since the entry before.
struct TrafficEntry {
    std::uint64_t number = 0;  // 1 for the first entry ever recorded, never reused
    qint64 msecsSinceEpoch = 0;
    qint64 gapMs = 0;  // since the entry before; 0 for the first
    TrafficKind kind = TrafficKind::Request;
    QByteArray bytes;
    // For an answer: the request that was out when it came (shared, not
    // copied), so that an answer to another question is told.
    QByteArray request;
    // The request went to the unit's bootloader (and, for an answer, the
    // request that was out did): the bootloader does not promise the
    // unit's address in its answers, so that byte is not judged.
    bool bootloader = false;
    // The bytes as they crossed the wire where they differ from `bytes`,
    // the link's view (a Modbus TCP gateway's MBAP frames; `bytes` then
    // holds the RTU frame each stands for, by which the entry is judged);
    // empty where the two are the same. `requestWire` likewise for
    // `request`.
    QByteArray wire;
    QByteArray requestWire;
};

// How a frame ended, as its bytes tell.
enum class TrafficResult : std::uint8_t {
    Ok,           // a whole frame with a good CRC
    Exception,    // a whole exception answer with a good CRC: the unit said no
    Incomplete,   // fewer bytes than the frame announces
    CrcError,     // the CRC over the announced length does not match
    ExtraBytes,   // a good frame followed by bytes it does not announce
    WrongAnswer,  // a good frame that does not answer the request that was out
                  // (another address, function, register count or start)
    Unasked,      // bytes that came while no request was out, dropped
    NoAnswer,     // the awaited answer never came
};

struct TrafficMeaning {
    QString meaning;  // "Чтение 125 рег. с 50", "Ответ: 125 рег.", ...
    TrafficResult result = TrafficResult::Ok;
};

// What the bytes of an entry mean, from the bytes alone: Modbus reads and
// writes, their answers, exceptions, and the bootloader's commands and their
// answers. One decoder for the window's page and the terminal's trace. An
// entry whose wire held MBAP frames is judged by its RTU view, and its
// meaning starts with their headers ("MBAP №7, ед. 1: Чтение 125 рег. с 50").
TrafficMeaning DecodeTraffic(TrafficKind kind, const std::uint8_t* bytes, std::size_t size);
TrafficMeaning DecodeTraffic(const TrafficEntry& entry);

// "Норма", "Исключение", "Неполный кадр", "Ошибка CRC", "Лишние байты",
// "Не тот ответ", "Байты без запроса", "Нет ответа".
QString TrafficResultText(TrafficResult result);
// Everything but a good frame: the entries the page highlights and
// "Только ошибки" keeps.
inline bool IsTrafficError(TrafficResult result) {
    return result != TrafficResult::Ok;
}
// "→" for what the host sent, "←" for everything that came (or did not).
QString TrafficDirectionText(TrafficKind kind);
// "01 03 00 32": upper-case hex, a blank between bytes.
QString TrafficHex(const QByteArray& bytes);
// The entry's bytes as they crossed the wire: `wire` where it is set.
inline const QByteArray& TrafficWireBytes(const TrafficEntry& entry) {
    return entry.wire.isEmpty() ? entry.bytes : entry.wire;
}
// "21:03:52.123": the entry's local time of day to the millisecond.
QString TrafficTimeText(qint64 msecsSinceEpoch);

// The fields of an entry as the page's columns and the saved lines show them:
// time, gap in ms, direction, length, bytes, meaning, result. Length and bytes
// are those of the wire (TrafficWireBytes).
QStringList TrafficFields(const TrafficEntry& entry);
QStringList TrafficFields(const TrafficEntry& entry, const TrafficMeaning& meaning);
// The column headings of those fields.
QStringList TrafficHeadings();
// One line of a saved record or of the terminal's trace: the fields joined by
// tabs (no line end).
QString TrafficLine(const TrafficEntry& entry);

// The record of the line: a bounded ring of the newest entries, written by
// the link's thread and the window's transactions, read by whoever looks.
// Recording copies the bytes and takes a short lock; decoding is left to the
// reader, so a record nobody reads costs next to nothing.
class TrafficRecord {
public:
    static constexpr std::size_t kCapacity = 20000;

    explicit TrafficRecord(std::size_t capacity = kCapacity);
    TrafficRecord(const TrafficRecord&) = delete;
    TrafficRecord& operator=(const TrafficRecord&) = delete;

    // `bootloader`: a request sent to the unit's bootloader; its answer
    // takes the mark from it.
    // `wire`: TrafficEntry::wire.
    void Add(TrafficKind kind, const std::uint8_t* bytes, std::size_t size,
             bool bootloader = false, const QByteArray& wire = {});
    void Add(TrafficKind kind, const QByteArray& bytes, bool bootloader = false,
             const QByteArray& wire = {}) {
        Add(kind, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size()), bootloader, wire);
    }

    // The entries numbered after `after` still in the ring, oldest first.
    std::vector<TrafficEntry> Since(std::uint64_t after) const;
    // The number of the newest entry; 0 before the first.
    std::uint64_t Newest() const;
    std::size_t capacity() const { return capacity_; }

    // Called for every entry as it is recorded, on the recording thread, in
    // the order of recording (the terminal's --trace). Set before recording
    // starts.
    void SetSink(std::function<void(const TrafficEntry&)> sink) { sink_ = std::move(sink); }
    // Recording is on from the start; off, Add does nothing (the benchmark's
    // run without a monitor).
    void SetRecording(bool on) { recording_ = on; }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<TrafficEntry> ring_;  // slot (number - 1) % capacity_
    std::uint64_t newest_ = 0;
    std::chrono::steady_clock::time_point last_{};
    std::function<void(const TrafficEntry&)> sink_;
    QByteArray lastRequest_, lastRequestWire_;
    bool lastRequestBootloader_ = false;
    std::atomic<bool> recording_{true};
};

}  // namespace kelvra
