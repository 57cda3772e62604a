/*
 * Emulates one battery-management unit on a Modbus line for tests. handle advances the battery
 * model to the given time and ignores frames for other addresses or with a bad CRC. It then routes
 * the request either to the bootloader emulation or to the read and write handlers over the
 * monitor, RS485, charge, alarm and journal register arrays. Writes to the base monitor block pass
 * through a command mailbox that can log in, set the clock, clear the journal or change model
 * counters. Every framed answer then goes through Deliver, which on configured answer counts can
 * drop, corrupt, delay, split or replace it to mimic a faulty line.
 */
#include "sim/SimulatedUnit.h"

#include <algorithm>
#include <cstring>

#include "bootloader/ImageCrc32.h"
#include "link/Crc16.h"
#include "link/ModbusFrame.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"

namespace kelvra::sim {

namespace {

// Area uses this limit only for writes; reads may cover all kMonitorWords.
constexpr std::uint16_t kMonitorWritableWords = 50;  // the base block 0..49
constexpr std::uint16_t kJournalStart = 0x7400;
// Set by Login and cleared by Logout; host writes to the mode word and SetMode both keep it as it
// was, and SetPassword is refused while it is clear.
constexpr std::uint16_t kLoggedInBit = 1u << 5;   // Battery_Mode
// Reported both in Firmware_Version and in the bootloader's application data window.
constexpr std::uint32_t kFirmwareVersion = 2013;  // shown as 2.013

// Bootloader commands.
constexpr std::uint8_t kBootInit = 0x30;
constexpr std::uint8_t kBootErase = 0x20;
constexpr std::uint8_t kBootWrite = 0x21;
constexpr std::uint8_t kBootRestart = 0x31;
// A bootloader read must start exactly at one of these two windows and stay within its length; any
// other read gets exception 2.
constexpr std::uint16_t kBootRegistersStart = 0;
constexpr std::uint16_t kBootRegistersCount = 11;
constexpr std::uint16_t kAppDataStart = 4248;
constexpr std::uint16_t kAppDataCount = 18;

// Reads a big-endian word at offset at; the caller must already have checked that at + 1 lies
// inside b.
std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Appends v big-endian, high byte first.
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Appends the Crc16 of every byte already in b, high byte then low, and returns b so the call can
// be chained. A caller that changes a finished frame first drops its old two CRC bytes.
Bytes& WithCrc(Bytes& b) {
    const std::uint16_t crc = Crc16(b.data(), b.size());
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return b;
}

// Fault trigger on every every-th answer, with n counting from 1: every = 3 fires on answers 3, 6
// and 9. Zero or a negative value turns the fault off.
bool Hits(int every, int n) {
    return every > 0 && n % every == 0;
}

// Stores a 32-bit value in two words, low word first. Negative values wrap as two's complement:
// -120000 becomes 0xFFFE2B40, stored as 0x2B40 then 0xFFFE. word + 1 must be below N.
template <std::size_t N>
void Set32(std::array<std::uint16_t, N>& image, std::size_t word, std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    image[word] = static_cast<std::uint16_t>(v & 0xFFFF);
    image[word + 1] = static_cast<std::uint16_t>(v >> 16);
}

}  // namespace

// Each unit's seed is its address, so units on one line get different but repeatable models; all
// other UnitConfig fields keep their defaults.
std::vector<UnitConfig> UnitsOnALine(const std::vector<std::pair<int, int>>& addressAndCells) {
    std::vector<UnitConfig> configs;
    for (const auto& [address, cells] : addressAndCells) {
        UnitConfig c;
        c.address = static_cast<std::uint8_t>(address);
        c.cells = cells;
        c.seed = static_cast<std::uint32_t>(address);
        configs.push_back(c);
    }
    return configs;
}

// Joins the pieces in order and drops their delays.
Bytes Reply::bytes() const {
    Bytes all;
    for (const ReplyPiece& piece : pieces)
        all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
    return all;
}

// Packs up to four characters with the first in the lowest byte. Characters past the fourth are
// ignored, and a shorter string contributes nothing for the missing bytes.
std::uint32_t PackPassword(const std::string& fourBytes) {
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < 4 && i < fourBytes.size(); ++i) {
        const auto widened = static_cast<std::uint32_t>(
            static_cast<std::int32_t>(static_cast<std::int8_t>(fourBytes[i])));
        packed |= widened << (8 * i);
    }
    return packed;
}

// Fills the settings tables with defaults scaled to the cell count, preloads the journal and
// erases the flash image. It then runs one model tick so that the registers hold values before the
// first request. The password is packed once here; later changes go through SetPassword.
SimulatedUnit::SimulatedUnit(const UnitConfig& config)
    : config_(config),
      address_(config.address),
      model_(config.cells, config.seed),
      random_(config.seed ^ 0x9E3779B9u),
      password_(PackPassword(config.password)),
      bootloader_(config.startInBootloader) {
    const int cells = model_.cells();

    rs_ = {address_, 4, 0, 0, 0, 0};

    // Pack voltage in mV from a per-cell value, capped to fit one word: 16 cells at 3550 give
    // 56800, while 20 cells would give 71000 and are cut to 65535.
    auto perPack = [cells](int mvPerCell) {
        return static_cast<std::uint16_t>(std::min(65535, mvPerCell * cells));
    };
    charge_[0] = perPack(3380);  // CF_Voltage
    charge_[1] = 500;
    charge_[2] = 30;
    Set32(charge_, 4, 2000);  // CF_Current
    Set32(charge_, 6, 500);
    charge_[8] = 30;
    charge_[9] = 90;  // CF_Time, minutes
    Set32(charge_, 10, 1000);
    charge_[12] = 2500;  // PreCharge_Voltage_Threshold
    charge_[13] = 2700;
    Set32(charge_, 14, 5000);
    charge_[16] = perPack(3550);  // Charge_Voltage
    Set32(charge_, 18, 20000);    // Charge_Current
    Set32(charge_, 20, 2000);
    charge_[22] = 30;  // Balance_Difference_Threshold
    charge_[23] = 10;
    charge_[24] = 60;
    charge_[25] = 3400;
    charge_[26] = 3350;
    Set32(charge_, 28, 100);
    charge_[30] = 600;
    charge_[31] = 600;
    charge_[32] = 500;
    charge_[33] = 60;
    // A negative setting is stored as its 16-bit two's complement, so -500 becomes 0xFE0C.
    charge_[34] = static_cast<std::uint16_t>(-500);
    charge_[35] = 500;
    Set32(charge_, 36, model_.designMah());
    // Integer arithmetic that multiplies before it divides: 100000 mAh with 16 cells gives 100000
    // * 32 / 10 * 16 = 5120000.
    Set32(charge_, 38, model_.designMah() * 32 / 10 * cells);  // mWh at 3.2 V a cell
    // ValidateSettings enforces the same range, 1..kMaxCells, on host writes to this word.
    charge_[40] = static_cast<std::uint16_t>(cells);
    charge_[41] = 20;  // Remaining_Capacity_Alarm_Percent
    charge_[42] = 100;
    charge_[43] = 15;     // Leakage_Current
    charge_[44] = 33000;  // Balance_Resistor, milliohm
    charge_[45] = 500;    // Cell_Periodicity, ms

    // Threshold, recovery, delay of each condition (mV, degrees, mA, s).
    const std::uint16_t threeWord[][3] = {
        {3650, 3550, 5},  // COV
        {2800, 2950, 5},  // CUV
        {100, 60, 10},    // COVA
        {100, 60, 10},    // CUVA
        {55, 50, 10},     // COT
        {0, 3, 10},       // CUT
        {8, 5, 10},       // COTA
        {15, 12, 60},     // OTAA
        {45, 42, 60},     // AOT
        {40, 37, 60},     // OTAMB
    };
    // The ten rows fill alarm words 0..29, three per condition in table order, which is why the
    // 32-bit currents start at word 30.
    for (std::size_t i = 0; i < std::size(threeWord); ++i)
        for (std::size_t j = 0; j < 3; ++j)
            alarm_[3 * i + j] = threeWord[i][j];
    Set32(alarm_, 30, 60000);  // OCC
    Set32(alarm_, 32, 55000);
    alarm_[34] = 5;
    Set32(alarm_, 36, -120000);  // OCD, a discharge current
    Set32(alarm_, 38, -110000);
    alarm_[40] = 5;
    alarm_[41] = 0;  // UTC
    alarm_[42] = 2;
    alarm_[43] = 10;
    // These limits are below zero and are kept as 16-bit two's complement.
    alarm_[44] = static_cast<std::uint16_t>(-20);  // UTD
    alarm_[45] = static_cast<std::uint16_t>(-18);
    alarm_[46] = 10;
    alarm_[47] = 10;  // DWDG_Time
    alarm_[48] = 60;  // OTDS_Time, minutes
    alarm_[49] = 50;  // DIN_Time, ms

    // 0xFFFF marks an empty record word, as after a flash erase.
    journal_.fill(0xFFFF);
    // Preloaded records lie an hour apart, the newest one an hour before clockStart. Codes cycle
    // through 0..19 and only codes 0..6 name a cell. With journalFill 3 and 4 cells, the records
    // fall at clockStart - 10800, - 7200 and - 3600, with codes 0, 1, 2 and cells 1, 2, 3.
    const int fill = std::max(0, config.journalFill);
    for (int i = 0; i < fill; ++i) {
        const auto code = static_cast<std::uint16_t>(i % 20);
        const auto cell = static_cast<std::uint16_t>(code <= 6 ? i % cells + 1 : 0);
        AddJournalRecord(config.clockStart - static_cast<ClockValue>((fill - i) * 3600), code,
                         cell);
    }

    // The free flash size is given in KiB, and every byte starts erased at 0xFF.
    flash_.assign(static_cast<std::size_t>(config.flashFreeKiB) * 1024, 0xFF);
    monitor_[reg::Battery_Status] = 0;
    // With modelTime_ at zero no tick fits, so this call only fills the unit-owned registers.
    AdvanceTo(milliseconds{0});
    // One tick so that the very first poll finds live values.
    model_.Tick(alarm_, charge_, monitor_, nullptr);
    RefreshUnitRegisters();
}

ClockValue SimulatedUnit::clock() const {
    // In seconds: clockStart, plus the offset SetClock leaves, plus whole seconds of model time.
    // Any part of a second of model time is dropped.
    return static_cast<ClockValue>(config_.clockStart + clockOffsetS_ + modelTime_.count() / 1000);
}

// Runs whole ticks of kTickMs until the next one would pass now. The remainder waits for a later
// call, and a now below model time runs nothing. A frozen unit still advances modelTime_, so its
// clock keeps counting while measured values stand still. Each condition the model reports becomes
// a journal record stamped with clock() at that tick.
void SimulatedUnit::AdvanceTo(milliseconds now) {
    const milliseconds tick{BatteryModel::kTickMs};
    while (modelTime_ + tick <= now) {
        modelTime_ += tick;
        if (frozen_)
            continue;
        model_.Tick(alarm_, charge_, monitor_, [this](int bit, int cell) {
            AddJournalRecord(clock(), static_cast<std::uint16_t>(bit),
                             static_cast<std::uint16_t>(cell));
        });
    }
    // Runs even when no tick fitted, so the clock and mode words are current before any request is
    // answered.
    RefreshUnitRegisters();
}

// Rewrites the words the unit itself owns, so neither host writes nor model ticks can leave other
// values in them.
void SimulatedUnit::RefreshUnitRegisters() {
    Set32(monitor_, reg::RESERVED, 0);
    Set32(monitor_, reg::Firmware_Version, kFirmwareVersion);
    monitor_[reg::Battery_Mode] = batteryMode_;
    Set32(monitor_, reg::RTC_Time_Value, clock());
}

// A record is four words: time low, time high, code, cell. Writing wraps at kJournalRecords and
// overwrites the oldest records.
void SimulatedUnit::AddJournalRecord(ClockValue time, std::uint16_t code, std::uint16_t cell) {
    const auto w = static_cast<std::size_t>(journalNext_) * 4;
    journal_[w] = static_cast<std::uint16_t>(time & 0xFFFF);
    journal_[w + 1] = static_cast<std::uint16_t>(time >> 16);
    journal_[w + 2] = code;
    journal_[w + 3] = cell;
    journalNext_ = (journalNext_ + 1) % kJournalRecords;
    // Once a page is full the next one is emptied before writing enters it,
    // as flash pages are erased whole. So an empty record always follows the
    // newest one, which is how the host finds where the journal ends.
    if (journalNext_ % kJournalPage == 0) {
        // The page that starts at journalNext_ is cleared, including page 0 after a wrap.
        const auto first = static_cast<std::size_t>(journalNext_) * 4;
        std::fill(journal_.begin() + static_cast<std::ptrdiff_t>(first),
                  journal_.begin() + static_cast<std::ptrdiff_t>(first + kJournalPage * 4), 0xFFFF);
    }
}

Reply SimulatedUnit::handle(const Bytes& request, milliseconds now) {
    // Model time moves before any check, so even ignored frames advance the unit.
    AdvanceTo(now);
    // Broadcasts (address 0) and other units' requests get no answer, nor
    // does a frame that arrived damaged.
    if (request.size() < 4 || request[0] != address_ || !CheckCrc16(request.data(), request.size()))
        return {};
    // Counts only frames of faults_.loseFunction that passed the address and CRC checks. Those
    // numbered loseAfter + 1 through loseAfter + loseTimes get no answer: with loseAfter 2 and
    // loseTimes 3, the third, fourth and fifth are dropped. Dropped frames do not count toward
    // answered_.
    if (faults_.loseFunction == request[1]) {
        const int n = ++seenOfLostFunction_;
        if (n > faults_.loseAfter && n <= faults_.loseAfter + faults_.loseTimes) {
            ++injected_.lost;
            return {};
        }
    }
    return Answer(request);
}

// Routes one addressed, CRC-checked request, frames the answer and hands it to Deliver with its
// sequence number.
Reply SimulatedUnit::Answer(const Bytes& request) {
    const std::uint8_t function = request[1];
    milliseconds delay{0};
    Bytes answer;
    const std::uint8_t oldAddress = address_;
    // In bootloader mode every function goes to Bootloader, and the init command reaches it from
    // application mode as well.
    if (bootloader_ || function == kBootInit) {
        answer = Bootloader(request, &delay);
    } else if (function == kFunctionReadHolding) {
        answer = ReadHolding(request);
    } else if (function == kFunctionWriteMultiple) {
        answer = WriteMultiple(request);
    } else {
        // Any other function gets Modbus exception 1, illegal function.
        answer = Exception(function, 1);
    }
    // A new RS485_Address takes effect after the answer, which still comes
    // from the old one.
    answer[0] = oldAddress;
    // The handlers return frames without a CRC. It is added here once, and Deliver recomputes it
    // wherever it rebuilds the frame.
    WithCrc(answer);
    // Only read and write requests long enough to hold a start register report one. Others give
    // -1, so a fault limited by onlyRegister never touches them.
    const int firstRegister =
        (function == kFunctionReadHolding || function == kFunctionWriteMultiple) &&
                request.size() >= 6
            ? Get16(request, 2)
            : -1;
    // answered_ counts from 1, which is what Hits expects.
    return Deliver(std::move(answer), ++answered_, firstRegister, delay);
}

// Applies the configured faults to one framed answer. The steps run in a fixed order, and several
// act on the result of earlier ones. For example, an injected exception is already in place when
// the byte-count faults run, and they then skip it because they require the read function in byte
// 1.
Reply SimulatedUnit::Deliver(Bytes answer, int n, int firstRegister, milliseconds delay) {
    const Faults& f = faults_;
    Reply reply;
    // When onlyRegister is set, answers to other requests, and to requests with no start register,
    // skip every fault.
    if (f.onlyRegister >= 0 && f.onlyRegister != firstRegister) {
        reply.pieces.push_back({delay, std::move(answer)});
        return reply;
    }
    // A hostile reply replaces the answer outright, and no other fault applies.
    if (Hits(f.hostileEvery, n))
        return HostileReply();
    // An empty reply means the unit stays silent.
    if (Hits(f.silentEvery, n)) {
        ++injected_.silent;
        return reply;
    }
    // Masking with 0x7F keeps the plain function code even when the answer is already an
    // exception. The original sender address is kept and the CRC is recomputed.
    if (Hits(f.exceptionEvery, n)) {
        ++injected_.exception;
        const std::uint8_t from = answer[0];
        answer = Exception(answer[1] & 0x7F, f.exceptionCode);
        answer[0] = from;
        WithCrc(answer);
    }
    // Strips the CRC, raises the byte count by 2, appends two zero bytes and adds the CRC again.
    // For a one-register read, byte count 2 becomes 4 and the frame grows from 7 to 9 bytes.
    if (Hits(f.wrongByteCountEvery, n) && answer[1] == kFunctionReadHolding) {
        ++injected_.wrongByteCount;
        // Two bytes more than asked for, with a good CRC: an over-long answer.
        answer.resize(answer.size() - 2);
        answer[2] = static_cast<std::uint8_t>(answer[2] + 2);
        answer.push_back(0);
        answer.push_back(0);
        WithCrc(answer);
    }
    // Needs at least one register's bytes to remove. Drops the CRC and the last data word, four
    // bytes in all, lowers the byte count by 2 and adds the CRC again.
    if (Hits(f.shortByteCountEvery, n) && answer[1] == kFunctionReadHolding && answer[2] >= 2) {
        ++injected_.shortByteCount;
        // Two bytes fewer than asked for, with a good CRC: a short answer.
        answer.resize(answer.size() - 4);
        answer[2] = static_cast<std::uint8_t>(answer[2] - 2);
        WithCrc(answer);
    }
    // The answer appears to come from the next address up and carries a CRC valid for it. 247
    // becomes 248, and 255 wraps to 0.
    if (Hits(f.otherAddressEvery, n)) {
        ++injected_.otherAddress;
        answer.resize(answer.size() - 2);
        answer[0] = static_cast<std::uint8_t>(answer[0] + 1);
        WithCrc(answer);
    }
    // Flips every bit of the last CRC byte, so the frame fails its check.
    if (Hits(f.corruptCrcEvery, n)) {
        ++injected_.corruptCrc;
        answer.back() ^= 0xFF;
    }
    // Only the byte-count field shrinks, by at most its own value. The data and the CRC stay as
    // they were, so the CRC no longer matches the frame.
    if (Hits(f.byteCountCutEvery, n) && answer[1] == kFunctionReadHolding) {
        ++injected_.byteCountCut;
        answer[2] = static_cast<std::uint8_t>(answer[2] - std::min<int>(answer[2], f.byteCountCut));
    }
    // Removes cutBytes from the end but always leaves at least one byte; a negative cutBytes
    // removes nothing.
    if (Hits(f.cutEvery, n)) {
        ++injected_.cut;
        answer.resize(answer.size() - std::min(static_cast<std::size_t>(std::max(f.cutBytes, 0)),
                                               answer.size() - 1));
    }
    // Appends garbageBytes bytes of a fixed pattern after the CRC.
    if (Hits(f.garbageEvery, n)) {
        ++injected_.garbage;
        for (int i = 0; i < f.garbageBytes; ++i)
            answer.push_back(static_cast<std::uint8_t>(0x55 + 0x33 * i));
    }
    // Both delays add to any erase delay the bootloader set.
    if (Hits(f.lateEvery, n)) {
        ++injected_.late;
        delay += f.lateBy;
    }
    if (Hits(f.lateBeyondSilenceEvery, n)) {
        ++injected_.lateBeyondSilence;
        delay += f.lateBeyondSilenceBy;
    }
    // Cuts the frame into pieces of ceil(size / splitPieces) bytes, so fewer pieces may result: 9
    // bytes in 4 pieces gives a size of 3 and only 3 pieces. The first piece keeps the answer's
    // delay, and each later one waits splitGap.
    if (Hits(f.splitEvery, n) && f.splitPieces > 1 && answer.size() > 1) {
        ++injected_.split;
        const std::size_t pieces =
            std::min<std::size_t>(static_cast<std::size_t>(f.splitPieces), answer.size());
        const std::size_t size = (answer.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < answer.size(); at += size) {
            const std::size_t end = std::min(answer.size(), at + size);
            reply.pieces.push_back({at == 0 ? delay : f.splitGap,
                                    Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                                          answer.begin() + static_cast<std::ptrdiff_t>(end))});
        }
    } else {
        reply.pieces.push_back({delay, std::move(answer)});
    }
    // Runs after splitting, so the stray byte goes before the first piece.
    if (Hits(f.strayEvery, n)) {
        ++injected_.stray;
        // The stray byte takes the answer's place in time; the answer follows
        // it after the lead.
        ReplyPiece& first = reply.pieces.front();
        // The lead is clamped to 0..first.delay. With a delay of 100 ms and strayLead of 30 ms,
        // the 0xFF comes at 70 ms and the first piece 30 ms after it.
        const milliseconds lead = std::min(std::max(f.strayLead, milliseconds{0}), first.delay);
        const milliseconds strayAt = first.delay - lead;
        first.delay = lead;
        reply.pieces.insert(reply.pieces.begin(), ReplyPiece{strayAt, Bytes{0xFF}});
    }
    return reply;
}

// Sends 1..512 random bytes in 1..4 pieces, each with its own random delay up to hostileMaxDelay.
// random_ is seeded from the config, so a run repeats.
Reply SimulatedUnit::HostileReply() {
    ++injected_.hostile;
    std::uniform_int_distribution<int> length(1, 512);
    std::uniform_int_distribution<int> pieces(1, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<long long> delay(
        0, std::max<long long>(0, faults_.hostileMaxDelay.count()));
    Bytes bytes(static_cast<std::size_t>(length(random_)));
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(byte(random_));
    // There are never more pieces than bytes, so every piece can hold at least one byte.
    const std::size_t count = std::min(bytes.size(), static_cast<std::size_t>(pieces(random_)));
    Reply reply;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Cut points at random, each piece at least one byte long.
        const std::size_t left = bytes.size() - at - (count - 1 - i);
        const std::size_t size =
            i + 1 == count ? bytes.size() - at
                           : 1 + static_cast<std::size_t>(random_() % static_cast<unsigned>(left));
        reply.pieces.push_back({milliseconds{delay(random_)},
                                Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    return reply;
}

// Builds an exception frame without a CRC, using the current address_, though Answer overwrites
// byte 0 anyway. sixBytes adds a zero byte and is used by the bootloader's erase and restart
// errors.
Bytes SimulatedUnit::Exception(std::uint8_t function, std::uint8_t code, bool sixBytes) const {
    Bytes b{address_, static_cast<std::uint8_t>(function | kExceptionBit), code};
    if (sixBytes)
        b.push_back(0);
    return b;
}

// Maps a register range to the array behind it, or returns null and sets *error to Modbus
// exception 2. The whole range must lie inside one area, so a read spanning two areas is refused.
// The journal can only be read.
std::uint16_t* SimulatedUnit::Area(std::uint16_t start, std::uint16_t count, bool forWrite,
                                   std::uint8_t* error) {
    // Kept 32-bit so start + count cannot wrap: 0xFFFF + 2 is 0x10001, which lies outside every
    // area.
    const std::uint32_t end = std::uint32_t{start} + count;  // one past the last register
    auto within = [&](std::uint32_t first, std::uint32_t words) {
        return start >= first && end <= first + words;
    };
    *error = 0;
    if (within(0, forWrite ? kMonitorWritableWords : kMonitorWords))
        return monitor_.data() + start;
    if (within(settings::RsStart, kRsSettingsWords))
        return rs_.data() + (start - settings::RsStart);
    if (within(settings::ChargeStart, kChargeSettingsWords))
        return charge_.data() + (start - settings::ChargeStart);
    if (within(settings::AlarmStart, kAlarmSettingsWords))
        return alarm_.data() + (start - settings::AlarmStart);
    if (!forWrite && within(kJournalStart, kJournalWords))
        return journal_.data() + (start - kJournalStart);
    *error = 2;
    return nullptr;
}

// The frame is address, function, start, count and CRC, exactly 8 bytes; any other length gets
// exception 3.
Bytes SimulatedUnit::ReadHolding(const Bytes& request) {
    if (request.size() != 8)
        return Exception(kFunctionReadHolding, 3);
    const std::uint16_t start = Get16(request, 2);
    const std::uint16_t count = Get16(request, 4);
    if (count < 1 || count > kMaxReadCount)
        return Exception(kFunctionReadHolding, 3);
    std::uint8_t error = 0;
    const std::uint16_t* words = Area(start, count, false, &error);
    if (!words)
        return Exception(kFunctionReadHolding, error);
    // The byte count is 2 per register, and the data follow big-endian.
    Bytes answer{address_, kFunctionReadHolding, static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t i = 0; i < count; ++i)
        Put16(answer, words[i]);
    return answer;
}

// Checks only the listed registers that fall inside the write, so any other write passes. Returns
// exception code 3 on a bad value and 0 when everything passes.
std::uint8_t SimulatedUnit::ValidateSettings(std::uint16_t start,
                                             const std::vector<std::uint16_t>& values) const {
    // values.size() makes the sum a size_t, so start plus the length cannot wrap at 16 bits.
    auto valueOf = [&](std::uint16_t reg, std::uint16_t* out) {
        if (reg < start || reg >= start + values.size())
            return false;
        *out = values[reg - start];
        return true;
    };
    std::uint16_t v = 0;
    // The address must be a Modbus unicast address, 1..247; address 0 is the broadcast address,
    // which gets no answers.
    if (valueOf(settings::RsStart + 0, &v) && (v < 1 || v > 247))
        return 3;
    if (valueOf(settings::RsStart + 1, &v) && v > 4)
        return 3;
    if (valueOf(settings::RsStart + 2, &v) && v > 2)
        return 3;
    // This is the same word the constructor fills with the cell count.
    if (valueOf(settings::ChargeStart + 40, &v) && (v < 1 || v > reg::kMaxCells))
        return 3;
    return 0;
}

// The frame is address, function, start, count, byte count, data and CRC, so it is 9 + byte count
// bytes long.
Bytes SimulatedUnit::WriteMultiple(const Bytes& request) {
    if (request.size() < 9)
        return Exception(kFunctionWriteMultiple, 3);
    const std::uint16_t start = Get16(request, 2);
    const std::uint16_t count = Get16(request, 4);
    const std::size_t byteCount = request[6];
    if (count < 1 || count > kMaxWriteCount || byteCount != 2u * count ||
        request.size() != 9 + byteCount)
        return Exception(kFunctionWriteMultiple, 3);
    std::uint8_t error = 0;
    std::uint16_t* target = Area(start, count, true, &error);
    if (!target)
        return Exception(kFunctionWriteMultiple, error);
    std::vector<std::uint16_t> values(count);
    for (std::uint16_t i = 0; i < count; ++i)
        values[i] = Get16(request, 7 + 2u * i);

    // Area returned a pointer into monitor_, so the write lies in the base block.
    if (target >= monitor_.data() && target < monitor_.data() + monitor_.size()) {
        // The command mailbox: a write that covers registers 45..47 with a
        // non-zero code runs the command; an unknown one refuses the write.
        const bool mailbox = start <= reg::Command && start + count >= reg::Command_Value + 2;
        std::uint16_t code = 0;
        std::uint32_t parameter = 0;
        // The code and a 32-bit parameter, low word first, are taken from the values being
        // written.
        if (mailbox) {
            code = values[reg::Command - start];
            parameter = values[reg::Command_Value - start] |
                        (std::uint32_t{values[reg::Command_Value + 1 - start]} << 16);
            // Checked before anything is stored, so a refused command leaves the whole base block
            // unchanged, as does SetPassword without login.
            if (code != 0 && (code < 1 || code > 10))
                return Exception(kFunctionWriteMultiple, 3);
            if (code == static_cast<std::uint16_t>(CommandCode::SetPassword) &&
                !(batteryMode_ & kLoggedInBit))
                return Exception(kFunctionWriteMultiple, 3);
        }
        // A unit that ignores writes still echoes them.
        if (!faults_.ignoreWrites) {
            // Stores only the words ApplyBaseBlockWrite accepts.
            ApplyBaseBlockWrite(start, values);
            if (mailbox && code != 0) {
                ExecuteCommand(code, parameter);
                // A command may change model counters, so they are published again before the
                // answer.
                PublishCounters();
                monitor_[reg::Command] = 0;  // done: re-sending the block repeats nothing
            }
            RefreshUnitRegisters();
        }
    } else {
        // Validation runs even when writes are ignored, so bad values still get an exception.
        if (const std::uint8_t bad = ValidateSettings(start, values))
            return Exception(kFunctionWriteMultiple, bad);
        // When writes are ignored, the current contents are copied back over themselves and still
        // echoed.
        if (faults_.ignoreWrites)
            values.assign(target, target + count);
        // clampRegister is an absolute register number. A value above clampLimit there is cut
        // down. A clampRegister outside the write gives an index outside 0..count-1 and has no
        // effect.
        const int clamped = faults_.clampRegister - start;
        if (clamped >= 0 && clamped < count && values[clamped] > faults_.clampLimit)
            values[clamped] = faults_.clampLimit;
        std::copy(values.begin(), values.end(), target);
        // Only a write that starts at RsStart changes address_, and the answer to it still goes
        // out from the old address in Answer.
        if (start == settings::RsStart)
            address_ = static_cast<std::uint8_t>(rs_[0]);
    }
    Bytes answer{address_, kFunctionWriteMultiple};
    Put16(answer, start);
    Put16(answer, count);
    return answer;
}

// Takes over only the host-settable words in the written range and drops measured ones. Each field
// must lie fully inside the range, so a write that ends halfway through a 32-bit capacity leaves
// that capacity unchanged.
void SimulatedUnit::ApplyBaseBlockWrite(std::uint16_t start,
                                        const std::vector<std::uint16_t>& values) {
    const std::uint32_t end = std::uint32_t{start} + values.size();
    auto has = [&](int reg, int words) {
        return start <= reg && end >= static_cast<std::uint32_t>(reg + words);
    };
    auto word = [&](int reg) { return values[static_cast<std::size_t>(reg - start)]; };
    // 32-bit values are low word first, as Set32 writes them.
    auto pair = [&](int reg) {
        return std::uint32_t{word(reg)} | (std::uint32_t{word(reg + 1)} << 16);
    };

    // Values the unit measures ignore what is written; the capacities, the
    // mode and status words and the cycle count take it.
    if (has(reg::Design_Capacity, 2))
        model_.SetDesignMah(pair(reg::Design_Capacity));
    if (has(reg::Full_Charge_Capacity, 2))
        model_.SetFullMah(pair(reg::Full_Charge_Capacity));
    if (has(reg::Remaining_Pack_Capacity, 2))
        model_.SetRemainingMah(static_cast<std::int32_t>(pair(reg::Remaining_Pack_Capacity)));
    if (has(reg::Battery_Mode, 1))  // the login bit stays the unit's own
        batteryMode_ = static_cast<std::uint16_t>((word(reg::Battery_Mode) & ~kLoggedInBit) |
                                                  (batteryMode_ & kLoggedInBit));
    if (has(reg::Battery_Status, 1))
        monitor_[reg::Battery_Status] = word(reg::Battery_Status);
    if (has(reg::Cycle_Count, 1))
        model_.SetCycleCount(word(reg::Cycle_Count));
    // The mailbox words are stored as written; WriteMultiple clears Command after it runs the
    // command.
    for (int reg = reg::Command; reg < reg::Command_Value + 2; ++reg)
        if (has(reg, 1))
            monitor_[static_cast<std::size_t>(reg)] = word(reg);

    // Overwrites the capacity and cycle words with what the model now holds.
    PublishCounters();
}

void SimulatedUnit::PublishCounters() {
    Set32(monitor_, reg::Design_Capacity, model_.designMah());
    Set32(monitor_, reg::Full_Charge_Capacity, model_.fullMah());
    Set32(monitor_, reg::Remaining_Pack_Capacity, model_.remainingMah());
    monitor_[reg::Cycle_Count] = model_.cycleCount();
}

// WriteMultiple has already limited code to 1..10.
void SimulatedUnit::ExecuteCommand(std::uint16_t code, std::uint32_t parameter) {
    switch (static_cast<CommandCode>(code)) {
        case CommandCode::CalibrateCurrent:
            // Every parameter is recorded, and only zero also calls CalibrateZero.
            calibrations_.push_back(static_cast<std::int32_t>(parameter));
            if (parameter == 0)
                model_.CalibrateZero();
            return;
        case CommandCode::SetClock:
            // Chosen so that clock() equals parameter at this moment: clockStart 1000, model time
            // 5000 ms and parameter 2000 give 2000 - 1000 - 5 = 995.
            clockOffsetS_ =
                std::int64_t{parameter} - config_.clockStart - modelTime_.count() / 1000;
            return;
        case CommandCode::ClearJournal:
            // Writing also restarts at record 0.
            journal_.fill(0xFFFF);
            journalNext_ = 0;
            return;
        case CommandCode::Login:
            // A wrong password is ignored without an error, and the write itself still succeeds.
            if (parameter == password_)
                batteryMode_ |= kLoggedInBit;
            return;
        case CommandCode::Logout:
            batteryMode_ &= static_cast<std::uint16_t>(~kLoggedInBit);
            return;
        case CommandCode::SetPassword:
            // WriteMultiple required the login bit before the command got here.
            password_ = parameter;
            return;
        case CommandCode::SetRemainingCharge:
            model_.SetRemainingMah(static_cast<std::int32_t>(parameter));
            return;
        case CommandCode::SetFullCharge:
            model_.SetFullMah(static_cast<std::int32_t>(parameter));
            return;
        case CommandCode::SetCycleCount:
            model_.SetCycleCount(static_cast<std::uint16_t>(parameter));
            return;
        case CommandCode::SetMode:
            // Only the low 16 bits count, and the login bit keeps its current state.
            batteryMode_ = static_cast<std::uint16_t>((parameter & 0xFFFF & ~kLoggedInBit) |
                                                      (batteryMode_ & kLoggedInBit));
            return;
    }
}

// Emulates the bootloader protocol. It returns frames without a CRC and may set *delay for slow
// operations.
Bytes SimulatedUnit::Bootloader(const Bytes& request, milliseconds* delay) {
    const std::uint8_t function = request[1];
    switch (function) {
        case kBootInit:
            // The init frame is address, function, 0x01 and CRC. It puts the unit into bootloader
            // mode for every later request.
            if (request.size() != 5 || request[2] != 0x01)
                return Exception(function, 3);
            bootloader_ = true;
            return {address_, kBootInit, 0x01};

        case kFunctionReadHolding: {
            if (request.size() != 8)
                return Exception(function, 3);
            const std::uint16_t start = Get16(request, 2);
            const std::uint16_t count = Get16(request, 4);
            if (count < 1 || count > kMaxReadCount)
                return Exception(function, 3);
            std::vector<std::uint16_t> regs;
            // A count shorter than the window returns the window's first registers.
            if (start == kBootRegistersStart && count <= kBootRegistersCount) {
                regs = {0x1234,
                        0x5678,
                        0x0041,
                        0x0039,
                        0x510B,
                        0x3437,
                        0x1001,
                        0x0413,
                        0x0080,
                        config_.flashFreeKiB,
                        static_cast<std::uint16_t>(appIntact_ ? 0 : 1)};
            } else if (start == kAppDataStart && count <= kAppDataCount) {
                // The program size field is stored 304 KiB short of the size.
                const std::int32_t sizeKiB =
                    appIntact_
                        ? static_cast<std::int32_t>(
                              (std::max<std::size_t>(flashWritten_, 96 * 1024) + 1023) / 1024)
                        : 0;
                // An image that is not intact reports size 0, so the field wraps: 0 - 304 gives
                // 0xFFFFFED0. Less than 96 KiB written still reports 96 KiB. With 200000 bytes
                // written, the size rounds up to 196 KiB and the field holds 196 - 304.
                const auto sizeField = static_cast<std::uint32_t>(sizeKiB - 304);
                const std::uint32_t status = appIntact_ ? 0 : 1;
                const std::uint32_t compiler = 5060750;
                regs = {static_cast<std::uint16_t>(sizeField),
                        static_cast<std::uint16_t>(sizeField >> 16),
                        static_cast<std::uint16_t>(kFirmwareVersion),
                        0,
                        static_cast<std::uint16_t>(status),
                        static_cast<std::uint16_t>(status >> 16),
                        static_cast<std::uint16_t>(compiler & 0xFFFF),
                        static_cast<std::uint16_t>(compiler >> 16)};
                // __DATE__, its terminator, then the time: low byte first.
                const char text[20] = {'D', 'e', 'c', ' ', '1', '1', ' ', '2', '0', '2',
                                       '6', 0,   '0', '9', ':', '0', '5', 0,   0,   0};
                // The eight words above plus these ten text words fill the 18-word window.
                for (int i = 0; i < 20; i += 2)
                    regs.push_back(
                        static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[i]) |
                                                   (static_cast<std::uint8_t>(text[i + 1]) << 8)));
            } else {
                return Exception(function, 2);
            }
            // count never exceeds regs.size() here because of the window checks above.
            Bytes answer{address_, kFunctionReadHolding, static_cast<std::uint8_t>(2 * count)};
            for (std::uint16_t i = 0; i < count; ++i)
                Put16(answer, regs[i]);
            return answer;
        }

        case kBootErase: {
            // The erase frame is address, function, 0 or 1 and CRC. Only 0 clears the image; 1 is
            // answered after the same delay but changes nothing.
            if (request.size() != 5 || request[2] > 1)
                return Exception(function, 3, true);
            *delay = config_.eraseTime;
            if (request[2] == 0) {
                std::fill(flash_.begin(), flash_.end(), 0xFF);
                flashWritten_ = 0;
                appIntact_ = false;
            }
            return {address_, kBootErase, request[2], 1};
        }

        case kBootWrite: {
            // The write frame is address, function, a 4-byte big-endian address, length, data and
            // CRC.
            if (request.size() < 9 || request.size() != 9u + request[6])
                return Exception(function, 3);
            const std::uint32_t address = (std::uint32_t{request[2]} << 24) |
                                          (std::uint32_t{request[3]} << 16) |
                                          (std::uint32_t{request[4]} << 8) | request[5];
            const std::size_t length = request[6];
            // The whole span must fit inside the flash image above kAppFlashBase, otherwise
            // exception 2.
            if (address < kAppFlashBase || address - kAppFlashBase + length > flash_.size())
                return Exception(function, 2);
            const std::size_t offset = address - kAppFlashBase;
            // Flash is written only where it was erased.
            for (std::size_t i = 0; i < length; ++i)
                if (flash_[offset + i] != 0xFF)
                    return Exception(function, 4);
            std::copy(request.begin() + 7,
                      request.begin() + 7 + static_cast<std::ptrdiff_t>(length),
                      flash_.begin() + static_cast<std::ptrdiff_t>(offset));
            // A high-water mark, not a running total: writing at lower offsets does not grow it,
            // and Restart checks the CRC over exactly this prefix.
            flashWritten_ = std::max(flashWritten_, offset + length);
            return {address_, kBootWrite, static_cast<std::uint8_t>(length)};
        }

        case kBootRestart: {
            // The restart frame is address, function, 0x01 and CRC.
            if (request.size() != 5 || request[2] != 0x01)
                return Exception(function, 2, true);
            // A good image ends with its own STM32 CRC-32, so the CRC over all
            // of it is zero.
            if (flashWritten_ < 4 || Stm32Crc32(flash_.data(), flashWritten_) != 0)
                return Exception(function, 3, true);
            // Leaving bootloader mode sends later requests back to the application handlers.
            appIntact_ = true;
            bootloader_ = false;
            return {address_, kBootRestart, 0x01, 1};
        }

        default:
            return Exception(function, 1);
    }
}

}  // namespace kelvra::sim
