/*
 * Turns recorded line traffic into text and keeps the record itself. A frame is decoded in four
 * steps: its announced length comes from its function byte, its CRC is checked over that length,
 * it gets a readable description, and an answer is checked against the request that was out when
 * it came. MBAP headers go in front of the meaning when the entry holds gateway wire bytes.
 * TrafficFields and TrafficLine lay a decoded entry out as columns or as one tab-joined line.
 * TrafficRecord::Add writes entries into a bounded ring under a mutex, numbering them from 1 and
 * pairing each answer with the last request, and Since and Newest let readers fetch what is new by
 * number.
 */
#include "link/TrafficRecord.h"

#include <QDateTime>
#include <limits>

#include "link/Crc16.h"
#include "link/ExceptionTexts.h"
#include "link/ModbusFrame.h"

namespace kelvra {

namespace {

// Bootloader function codes, handled next to the Modbus read and write functions in the switches
// below.
constexpr std::uint8_t kBootInit = 0x30;
constexpr std::uint8_t kBootErase = 0x20;
constexpr std::uint8_t kBootWrite = 0x21;
constexpr std::uint8_t kBootRestart = 0x31;
// The largest size_t, so it can never equal a real frame length; Decode then takes the CRC over
// the whole frame instead.
constexpr std::size_t kUnknownLength = std::numeric_limits<std::size_t>::max();

// Big-endian 16-bit word from b[at] and b[at + 1]; callers check the size first. For example, the
// bytes 0x00 0x32 give 50.
std::uint16_t Word(const std::uint8_t* b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The length the frame announces from its first bytes: 0 while too few of
// them are there to tell, kUnknownLength for a function the host never uses.
std::size_t AnnouncedLength(bool request, const std::uint8_t* b, std::size_t n) {
    if (n < 2)
        return 0;
    const std::uint8_t f = b[1];
    if (request) {
        switch (f) {
            case kFunctionReadHolding:
                return 8;
            case kFunctionWriteMultiple:
            case kBootWrite:
                // Both write forms carry a byte count at b[6]: seven header bytes, the data and
                // two CRC bytes give 9 plus that count. A count of 4 gives 13. Until b[6] has
                // come, 0 means too few bytes to tell.
                return n >= 7 ? 9 + std::size_t{b[6]} : 0;
            case kBootInit:
            case kBootErase:
            case kBootRestart:
                // These bootloader requests have a fixed length of 5 bytes whatever follows the
                // function byte.
                return 5;
            default:
                return kUnknownLength;
        }
    }
    // An exception answer is sized by the function it answers, found by clearing bit 7. Exceptions
    // to erase and restart are 6 bytes, as their good answers are; all others are 5.
    if (f & kExceptionBit) {
        const std::uint8_t asked = f & 0x7F;
        return asked == kBootErase || asked == kBootRestart ? 6 : 5;
    }
    switch (f) {
        case kFunctionReadHolding:
            // A read answer announces its data bytes at b[2]: address, function, count, data and
            // CRC make 5 + count. 250 data bytes for 125 registers give 255.
            return n >= 3 ? 5 + std::size_t{b[2]} : 0;
        case kFunctionWriteMultiple:
            return 8;
        case kBootInit:
        case kBootWrite:
            return 5;
        case kBootErase:
        case kBootRestart:
            return 6;
        default:
            return kUnknownLength;
    }
}

// Zero-padded upper-case hex of at least `digits` digits; Hex(3, 2) gives "03" and Hex(0xAB, 2)
// gives "AB".
QString Hex(std::uint64_t value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The name of a function in an exception's text.
QString FunctionName(std::uint8_t f) {
    switch (f) {
        case kFunctionReadHolding:
            return QStringLiteral("чтение");
        case kFunctionWriteMultiple:
            return QStringLiteral("запись");
        case kBootInit:
            return QStringLiteral("загрузчик, вход");
        case kBootErase:
            return QStringLiteral("загрузчик, стирание");
        case kBootWrite:
            return QStringLiteral("загрузчик, запись");
        case kBootRestart:
            return QStringLiteral("загрузчик, перезапуск");
        default:
            // Any function not used by the host is shown by its code, such as "функция 0x10".
            return QStringLiteral("функция 0x") + Hex(f, 2);
    }
}

// What the frame says it is, from as many bytes as its kind needs; empty
// when too few are there.
QString Describe(bool request, const std::uint8_t* b, std::size_t n) {
    if (n < 2)
        return QString();
    const std::uint8_t f = b[1];
    // Exceptions are checked first because their function byte has bit 7 set and would otherwise
    // fall to the default case of the answer switch.
    if (!request && (f & kExceptionBit)) {
        if (n < 3)
            return QStringLiteral("Исключение (%1)").arg(FunctionName(f & 0x7F));
        return QStringLiteral("Исключение (%1): %2")
            .arg(FunctionName(f & 0x7F), ExceptionDescription(b[2]));
    }
    if (request) {
        switch (f) {
            case kFunctionReadHolding:
                if (n < 6)
                    return QStringLiteral("Чтение");
                // The start is the word at 2 and the count the word at 4, with the count printed
                // first: 01 03 00 32 00 7D reads as 125 registers from 50.
                return QStringLiteral("Чтение %1 рег. с %2").arg(Word(b, 4)).arg(Word(b, 2));
            case kFunctionWriteMultiple:
                if (n < 6)
                    return QStringLiteral("Запись");
                return QStringLiteral("Запись %1 рег. с %2").arg(Word(b, 4)).arg(Word(b, 2));
            case kBootInit:
                return QStringLiteral("Загрузчик: вход");
            case kBootErase:
                if (n < 3)
                    return QStringLiteral("Загрузчик: стирание");
                // The byte after the function picks what is erased: 0 names the program, any other
                // value the settings.
                return b[2] == 0 ? QStringLiteral("Загрузчик: стирание программы")
                                 : QStringLiteral("Загрузчик: стирание настроек");
            case kBootWrite:
                if (n < 7)
                    return QStringLiteral("Загрузчик: запись");
                // The byte count is b[6], and the address is the big-endian 32-bit value in
                // b[2..5], printed as eight hex digits.
                return QStringLiteral("Загрузчик: запись %1 байт по адресу 0x%2")
                    .arg(b[6])
                    .arg(Hex((std::uint32_t{b[2]} << 24) | (std::uint32_t{b[3]} << 16) |
                                 (std::uint32_t{b[4]} << 8) | b[5],
                             8));
            case kBootRestart:
                return QStringLiteral("Загрузчик: перезапуск");
            default:
                return QStringLiteral("Запрос, функция 0x%1").arg(Hex(f, 2));
        }
    }
    switch (f) {
        case kFunctionReadHolding:
            if (n < 3)
                return QStringLiteral("Ответ на чтение");
            // Registers are the byte count at b[2] halved.
            return QStringLiteral("Ответ: %1 рег.").arg(b[2] / 2);
        case kFunctionWriteMultiple:
            if (n < 6)
                return QStringLiteral("Подтверждение записи");
            return QStringLiteral("Подтверждение записи %1 рег. с %2")
                .arg(Word(b, 4))
                .arg(Word(b, 2));
        case kBootInit:
            return QStringLiteral("Загрузчик: ответ на вход");
        case kBootErase:
            return QStringLiteral("Загрузчик: стирание выполнено");
        case kBootWrite:
            if (n < 3)
                return QStringLiteral("Загрузчик: ответ на запись");
            return QStringLiteral("Загрузчик: записано %1 байт").arg(b[2]);
        case kBootRestart:
            return QStringLiteral("Загрузчик: ответ на перезапуск");
        default:
            return QStringLiteral("Ответ, функция 0x%1").arg(Hex(f, 2));
    }
}

// Whether a good Modbus answer answers the read or write request that was
// out, as the host checks it: the same address and function, a read's byte
// count twice the registers asked for, a write's echo of start and count;
// an exception, the same address and the function asked for. Other requests
// (the bootloader's own commands) are not judged here, and the address of an
// answer of the bootloader only when `judgeAddress`.
bool AnswersRequest(const QByteArray& requestBytes, const QByteArray& answerBytes,
                    bool judgeAddress) {
    const auto* r = reinterpret_cast<const std::uint8_t*>(requestBytes.constData());
    const auto* a = reinterpret_cast<const std::uint8_t*>(answerBytes.constData());
    const qsizetype rn = requestBytes.size();
    const qsizetype an = answerBytes.size();
    // Frames too short to hold a start and count, answers under 3 bytes and requests other than
    // read or write pass unjudged. So this function can only turn an answer into a mismatch, never
    // clear one.
    if (rn < 6 || an < 3 || (r[1] != kFunctionReadHolding && r[1] != kFunctionWriteMultiple))
        return true;
    // The answer's function with the exception bit cleared must equal the request's. The unit
    // address is compared only when judgeAddress is set.
    if ((judgeAddress && a[0] != r[0]) || (a[1] & 0x7F) != r[1])
        return false;
    if (a[1] & kExceptionBit)
        return true;
    if (r[1] == kFunctionReadHolding)  // the count as it stands on the wire, 8 bits
        return a[2] == static_cast<std::uint8_t>(2 * Word(r, 4));
    // A write answer must echo the request's start and count at the same offsets, 2 and 4.
    return an >= 6 && Word(a, 2) == Word(r, 2) && Word(a, 4) == Word(r, 4);
}

}  // namespace

namespace {

// The registers a read request asks for; 0 for any other frame.
std::size_t RegistersAsked(const QByteArray& request) {
    const auto* r = reinterpret_cast<const std::uint8_t*>(request.constData());
    // Requests too short to hold the count, or of any other function, give 0, which never reaches
    // kWrappedCountFrom in Decode.
    return request.size() >= 6 && r[1] == kFunctionReadHolding ? Word(r, 4) : 0;
}

// A read of 128 registers or more (the bootloader's) is answered with a
// byte count wrapped at 8 bits: its real length is the one asked for.
constexpr std::size_t kWrappedCountFrom = 128;

// Declared here so the bare-frame DecodeTraffic can use it with readAsked 0, which never applies
// the wrapped-count length.
TrafficMeaning Decode(TrafficKind kind, const std::uint8_t* bytes, std::size_t size,
                      std::size_t readAsked);

}  // namespace

TrafficMeaning DecodeTraffic(TrafficKind kind, const std::uint8_t* bytes, std::size_t size) {
    return Decode(kind, bytes, size, 0);
}

namespace {

TrafficMeaning Decode(TrafficKind kind, const std::uint8_t* bytes, std::size_t size,
                      std::size_t readAsked) {
    // NoAnswer and Unasked entries are named by their kind alone; their bytes are not looked at.
    switch (kind) {
        case TrafficKind::NoAnswer:
            return {QStringLiteral("Нет ответа"), TrafficResult::NoAnswer};
        case TrafficKind::Unasked:
            return {QStringLiteral("Байты без запроса"), TrafficResult::Unasked};
        case TrafficKind::Request:
        case TrafficKind::Answer:
            break;
    }
    const bool request = kind == TrafficKind::Request;
    std::size_t announced = AnnouncedLength(request, bytes, size);
    // An answer to a read of kWrappedCountFrom registers or more takes its length from the count
    // asked, not from the wrapped byte at b[2]. 200 registers give 5 + 400 = 405 bytes.
    if (!request && readAsked >= kWrappedCountFrom && size >= 2 && bytes[1] == kFunctionReadHolding)
        announced = 5 + 2 * readAsked;
    QString meaning = Describe(request, bytes, size);
    // Describe returns empty only for fewer than 2 bytes; such frames are named by the result's
    // own text instead.
    auto named = [&meaning](TrafficResult r) {
        return TrafficMeaning{meaning.isEmpty() ? TrafficResultText(r) : meaning, r};
    };
    if (announced == kUnknownLength) {
        // A function the host never uses: the CRC can only be taken over the
        // whole frame.
        return named(size >= 4 && CheckCrc16(bytes, size) ? TrafficResult::Ok
                                                          : TrafficResult::CrcError);
    }
    // An announced length of 0 means the bytes that carry the length have not come yet.
    if (announced == 0 || size < announced)
        return named(TrafficResult::Incomplete);
    // The CRC covers only the announced length, so trailing bytes do not spoil a good frame; they
    // are reported next as ExtraBytes.
    if (!CheckCrc16(bytes, announced))
        return named(TrafficResult::CrcError);
    if (size > announced)
        return named(TrafficResult::ExtraBytes);
    // Exception is reported only for a whole frame with a good CRC and nothing after it.
    if (!request && (bytes[1] & kExceptionBit))
        return named(TrafficResult::Exception);
    return named(TrafficResult::Ok);
}

}  // namespace

namespace {

// The MBAP headers of the frames in `wire`, for the meaning column:
// "MBAP №7, ед. 1", with the protocol when it is not 0 and, in an answer,
// the transaction that was asked when another came; what is not a whole
// frame is named as such.
QString MbapHeaders(const QByteArray& wire, const QByteArray& requestWire) {
    const auto* w = reinterpret_cast<const std::uint8_t*>(wire.constData());
    const std::size_t size = static_cast<std::size_t>(wire.size());
    // A request wire of 2 bytes or more supplies the transaction number asked for; without one, no
    // mismatch is noted.
    const bool asked = requestWire.size() >= 2;
    const unsigned askedTransaction =
        asked ? Word(reinterpret_cast<const std::uint8_t*>(requestWire.constData()), 0) : 0;
    QStringList frames;
    std::size_t at = 0;
    // Walks frames laid back to back. Each has a 6-byte header up to and including the length
    // field, then `length` bytes that start with the unit byte at offset 6.
    while (at < size) {
        if (size - at < 7) {
            frames << QStringLiteral("неполный заголовок MBAP (%1 байт)").arg(size - at);
            break;
        }
        const unsigned transaction = Word(w, at);
        const unsigned protocol = Word(w, at + 2);
        const std::size_t length = Word(w, at + 4);
        QString text = QStringLiteral("MBAP №%1").arg(transaction);
        if (asked && transaction != askedTransaction)
            text += QStringLiteral(" (ждали №%1)").arg(askedTransaction);
        if (protocol != 0)
            text += QStringLiteral(", протокол %1").arg(protocol);
        text += QStringLiteral(", ед. %1").arg(w[at + 6]);
        // A length outside 2..254 ends the walk, since the start of any next frame cannot be
        // found.
        if (length < 2 || length > 254) {
            frames << text + QStringLiteral(", длина %1 вне 2..254").arg(length);
            break;
        }
        // A length of 6 needs 12 bytes from `at`; with fewer, the text gives how many came after
        // the 6 header bytes.
        if (size - at < 6 + length) {
            frames << text + QStringLiteral(", длина %1, пришло %2").arg(length).arg(size - at - 6);
            break;
        }
        frames << text;
        at += 6 + length;
    }
    return frames.join(QStringLiteral("; "));
}

}  // namespace

TrafficMeaning DecodeTraffic(const TrafficEntry& entry) {
    // Only an answer passes the registers its request asked for, so only answers can use the
    // wrapped-count length.
    TrafficMeaning m =
        Decode(entry.kind, reinterpret_cast<const std::uint8_t*>(entry.bytes.constData()),
               static_cast<std::size_t>(entry.bytes.size()),
               entry.kind == TrafficKind::Answer ? RegistersAsked(entry.request) : 0);
    // A good frame followed by bytes is judged like a good frame alone: when
    // it answers another question, that is what the user must see.
    if (entry.kind == TrafficKind::Answer &&
        (m.result == TrafficResult::Ok || m.result == TrafficResult::Exception ||
         m.result == TrafficResult::ExtraBytes) &&
        !AnswersRequest(entry.request, entry.bytes, !entry.bootloader))
        m.result = TrafficResult::WrongAnswer;
    // The wire prefix is added after judging, so the result rests on the RTU bytes alone. Only an
    // answer is given the request's wire to compare transactions against.
    if (!entry.wire.isEmpty())
        m.meaning = MbapHeaders(entry.wire, entry.kind == TrafficKind::Answer ? entry.requestWire
                                                                              : QByteArray()) +
                    QStringLiteral(": ") + m.meaning;
    return m;
}

QString TrafficResultText(TrafficResult result) {
    switch (result) {
        case TrafficResult::Ok:
            return QStringLiteral("Норма");
        case TrafficResult::Exception:
            return QStringLiteral("Исключение");
        case TrafficResult::Incomplete:
            return QStringLiteral("Неполный кадр");
        case TrafficResult::CrcError:
            return QStringLiteral("Ошибка CRC");
        case TrafficResult::ExtraBytes:
            return QStringLiteral("Лишние байты");
        case TrafficResult::WrongAnswer:
            return QStringLiteral("Не тот ответ");
        case TrafficResult::Unasked:
            return QStringLiteral("Байты без запроса");
        case TrafficResult::NoAnswer:
            return QStringLiteral("Нет ответа");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

QString TrafficDirectionText(TrafficKind kind) {
    return kind == TrafficKind::Request ? QStringLiteral("→") : QStringLiteral("←");
}

QString TrafficHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString TrafficTimeText(qint64 msecsSinceEpoch) {
    // fromMSecsSinceEpoch gives local time, so the text is the local time of day.
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("HH:mm:ss.zzz"));
}


QStringList TrafficFields(const TrafficEntry& entry, const TrafficMeaning& meaning) {
    // Length and bytes come from the wire view, while meaning and result come from the decoded RTU
    // bytes.
    const QByteArray& bytes = TrafficWireBytes(entry);
    return {TrafficTimeText(entry.msecsSinceEpoch),
            QString::number(entry.gapMs),
            TrafficDirectionText(entry.kind),
            QString::number(bytes.size()),
            TrafficHex(bytes),
            meaning.meaning,
            TrafficResultText(meaning.result)};
}

QStringList TrafficFields(const TrafficEntry& entry) {
    // Decodes on every call; the two-argument form lets a caller that already decoded the entry
    // skip that.
    return TrafficFields(entry, DecodeTraffic(entry));
}

QStringList TrafficHeadings() {
    return {QStringLiteral("Время"), QStringLiteral("Пауза, мс"), QStringLiteral("Напр."),
            QStringLiteral("Длина"), QStringLiteral("Байты"),     QStringLiteral("Значение"),
            QStringLiteral("Итог")};
}

QString TrafficLine(const TrafficEntry& entry) {
    return TrafficFields(entry).join(QLatin1Char('\t'));
}

// --- TrafficRecord ---------------------------------------------------------------------

TrafficRecord::TrafficRecord(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

void TrafficRecord::Add(TrafficKind kind, const std::uint8_t* bytes, std::size_t size,
                        bool bootloader, const QByteArray& wire) {
    // Checked before taking the lock, so a record that is switched off costs one relaxed load per
    // call.
    if (!recording_.load(std::memory_order_relaxed))
        return;
    // The clocks are read under the lock, so with writers on two threads the
    // entries' times and gaps still follow their order in the ring.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    TrafficEntry* entry;
    // The ring grows until it is full, then reuses the slot of the oldest entry. With capacity 3,
    // entry 4 goes to slot newest_ % 3 = 0, where entry 1 was.
    if (ring_.size() < capacity_) {
        ring_.emplace_back();
        entry = &ring_.back();
    } else {
        entry = &ring_[newest_ % capacity_];
    }
    entry->number = ++newest_;
    entry->msecsSinceEpoch = wall;
    // The first entry has no entry before it, so last_ is not read for it.
    entry->gapMs = entry->number == 1
                       ? 0
                       : std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
    entry->kind = kind;
    entry->bytes = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    entry->wire = wire;
    // Slots are reused, so the request fields left by the overwritten entry must be cleared.
    entry->request.clear();
    entry->requestWire.clear();
    entry->bootloader = false;
    // A request becomes the one out for every answer until the next request. Unasked and NoAnswer
    // entries neither set it nor take it.
    if (kind == TrafficKind::Request) {
        lastRequest_ = entry->bytes;
        lastRequestWire_ = wire;
        lastRequestBootloader_ = bootloader;
        entry->bootloader = bootloader;
    } else if (kind == TrafficKind::Answer) {
        entry->request = lastRequest_;
        entry->requestWire = lastRequestWire_;
        entry->bootloader = lastRequestBootloader_;
    }
    last_ = now;
    // The sink runs under the lock, so it sees entries in number order, but other writers and
    // readers wait while it runs.
    if (sink_)
        sink_(*entry);
}

std::vector<TrafficEntry> TrafficRecord::Since(std::uint64_t after) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TrafficEntry> out;
    // The number of the oldest entry still held: newest 25 with 20 in the ring gives 6. Before any
    // entry this is 1, so `from` exceeds newest_ and nothing is returned.
    const std::uint64_t oldest = newest_ - ring_.size() + 1;
    // Numbers already overwritten are skipped; after = 0 asks for everything still held.
    std::uint64_t from = std::max(after + 1, oldest);
    if (from > newest_)
        return out;
    out.reserve(static_cast<std::size_t>(newest_ - from + 1));
    for (std::uint64_t n = from; n <= newest_; ++n)
        out.push_back(ring_[(n - 1) % capacity_]);
    return out;
}

std::uint64_t TrafficRecord::Newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
}

}  // namespace kelvra
