/*
 * Runs the bootloader commands as blocking exchanges and chains them into firmware update
 * sequences. Each single command goes through Command: it takes the shared port through PortBusy,
 * clears the view's fields, reads the unit's address from the connection settings, builds the
 * frame, exchanges it through Transactions and judges the answer with CheckBootAnswer, then gives
 * the port back. BootloaderWriteImage instead keeps the port open across all its frames and lets
 * BootWriteLoop decide which packet comes next, whether to resend it and when to stop.
 * RunFirmwareUpdate checks the image's CRC, then calls init, register read, erase, write and
 * restart in that order, turning each failure into a stop line on the view.
 */
#include "bootloader/BootloaderClient.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <optional>

#include "bootloader/ImageCrc32.h"
#include "link/ConnectionSettings.h"
#include "link/ExceptionTexts.h"

namespace kelvra {

namespace {
// Eight upper-case hex digits, zero-padded: 0x1A2B becomes "00001A2B".
QString Hex8(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}
}  // namespace

// Only references are kept, so the transactions, settings, dialogs, view and busy flag must
// outlive the client.
BootloaderClient::BootloaderClient(Transactions& transactions, const ConnectionSettings& settings,
                                   UserDialogs& dialogs, BootloaderView& view, PortBusy& busy,
                                   bool diagnostic)
    : tx_(transactions),
      settings_(settings),
      dialogs_(dialogs),
      view_(view),
      busy_(busy),
      diagnostic_(diagnostic) {}

// Acquiring returns false and leaves the view alone when another exchange holds the port.
// Releasing always clears the busy look, but gives the port back only when holdsPort_ records that
// this client took it.
bool BootloaderClient::SetBootloaderBusy(bool busy) {
    if (busy) {
        // One exchange at a time: the erase wait and the write loop let the
        // window handle clicks, and no other exchange may open the port then.
        if (!busy_.TryAcquire())
            return false;
        holdsPort_ = true;
        view_.SetBusy(true);
        return true;
    }
    view_.SetBusy(false);
    if (holdsPort_) {
        holdsPort_ = false;
        busy_.Release();
    }
    return true;
}

// A bad address text shows AddressProblem's message and no frame is built; otherwise the
// dereference of ParseDecimalInt's result relies on AddressProblem having accepted the same text.
std::optional<std::uint8_t> BootloaderClient::Address() {
    // The connection dialog's own rule: a decimal number 0..255.
    const QString text = settings_.AddressText();
    const QString problem = AddressProblem(text);
    if (!problem.isEmpty()) {
        dialogs_.Message(problem, QStringLiteral("Ошибка!"), DialogIcon::Error);
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*ParseDecimalInt(text));
}

// Empties the three diagnostic fields so a command never shows the previous command's request or
// answer.
void BootloaderClient::ClearFields() {
    view_.ShowAnswer(QString());
    view_.ShowRequest(QString());
    view_.ShowReqCode(QString());
}

// The answer shown is capped at the receive buffer's size, whatever count the exchange returned.
void BootloaderClient::ShowExchange(const BootFrame& request, std::uint32_t received) {
    view_.ShowRequest(HexBytes(request.data(), request.size()));
    view_.ShowAnswer(
        HexBytes(tx_.RxFrame.data(), std::min<std::size_t>(received, tx_.RxFrame.size())));
    view_.ShowReqCode(DollarBytes(request.data(), request.size()));
}

// The exception code's text goes both to the log and to a message dialog.
void BootloaderClient::ReportException(std::uint8_t code) {
    const QString text = ExceptionDescription(code);
    view_.AddLine(text);
    dialogs_.Message(text, QStringLiteral("Ответ с ошибкой"), DialogIcon::None);
}

void BootloaderClient::WrongAnswer() {
    dialogs_.Message(QStringLiteral("Неверный ответ"), QStringLiteral("Ошибка"), DialogIcon::None);
}

// The request is copied into the transmit buffer and shown before the exchange, so the fields
// display it while the unit is awaited. Erase takes the long exchange, which keeps the window's
// events flowing and ends early when the view reports Aborted. The other commands take the plain
// one. BootAnswerEnd tells either exchange how many bytes to wait for once the function byte has
// arrived. toBootloader lives to the end of the method, evaluation included.
bool BootloaderClient::RunCommand(BootCommand command, const BootFrame& request) {
    std::copy(request.begin(), request.end(), tx_.TxFrame.begin());
    view_.ShowRequest(HexBytes(request.data(), request.size()));
    view_.ShowReqCode(DollarBytes(request.data(), request.size()));
    Transactions::BootloaderFrames toBootloader(tx_);
    const std::uint32_t n = command == BootCommand::Erase
                                ? tx_.ExchangeFrameLong(
                                      request.size(), [this] { view_.ProcessEvents(); },
                                      BootAnswerEnd(request), [this] { return view_.Aborted(); })
                                : tx_.ExchangeFrame(request.size(), BootAnswerEnd(request));
    // n only feeds the display here; Evaluate takes its count from LastRxCount.
    const std::size_t shown = std::min<std::size_t>(n, tx_.RxFrame.size());
    view_.ShowAnswer(HexBytes(tx_.RxFrame.data(), shown));
    return Evaluate(command, request);
}

// First classifies the answer by CRC and function byte, then checks each command's payload for a
// proper answer. The received count is clamped to the buffer so the check never reads past it.
bool BootloaderClient::Evaluate(BootCommand command, const BootFrame& request) {
    const std::uint8_t* rx = tx_.RxFrame.data();
    const std::size_t received = std::min<std::size_t>(tx_.LastRxCount, tx_.RxFrame.size());
    const BootAnswer a = CheckBootAnswer(command, rx, received);
    // Erase and restart answers and exceptions are six bytes long. On no answer or a bad CRC the
    // first nine receive bytes are also shown packed in the request-code field.
    const bool sixBytes = command == BootCommand::Erase || command == BootCommand::Restart;
    switch (a.outcome) {
        case BootOutcome::NoAnswer:
        case BootOutcome::CrcError:
            view_.AddLine(a.outcome == BootOutcome::NoAnswer ? QStringLiteral("Нет ответа")
                                                             : QStringLiteral("Ошибка CRC ответа"));
            if (sixBytes)
                view_.ShowReqCode(PackedDollarBytes(rx, 9));
            return false;
        case BootOutcome::Exception:
            // For restart, exception codes 3 and 2 get an extra explaining line before the generic
            // exception report.
            if (command == BootCommand::Restart && a.exceptionCode == 3)
                view_.AddLine(QStringLiteral("Программа записана с ошибками!"));
            if (command == BootCommand::Restart && a.exceptionCode == 2)
                view_.AddLine(QStringLiteral("Недопустимый спецкод!"));
            ReportException(a.exceptionCode);
            return false;
        case BootOutcome::Unexpected:
            WrongAnswer();
            return false;
        case BootOutcome::Answer:
            break;
    }
    switch (command) {
        case BootCommand::Init:
            // A correct init answer carries 0x01 in its third byte, the same value the request
            // sends; anything else counts as a wrong answer.
            if (rx[2] != 0x01) {
                WrongAnswer();
                return false;
            }
            view_.AddLine(QStringLiteral("Команда принята!"));
            return true;
        case BootCommand::Erase:
        case BootCommand::Restart: {
            // A fourth byte of 1 means done. Any other value is logged as a failure and returns
            // false, even though the frame itself was well formed.
            const bool ok = rx[3] == 1;
            const bool erase = command == BootCommand::Erase;
            view_.AddLine(ok ? (erase ? QStringLiteral("Флэш память стерта!")
                                      : QStringLiteral("Программа успешно записана!"))
                             : (erase ? QStringLiteral("Ошибка при стирании")
                                      : QStringLiteral("Ошибочный спецкод!")));
            return ok;
        }
        case BootCommand::Read: {
            // Only the data bytes the answer announced (and that passed its
            // CRC) are decoded; fields beyond them read as zero.
            const std::uint16_t start = static_cast<std::uint16_t>((request[2] << 8) | request[3]);
            // The byte count the answer announced in its third byte; CheckBootAnswer has already
            // required all those bytes and the CRC to have arrived.
            const std::size_t length = rx[2];
            // Only the two known start registers are decoded; a read from any other start succeeds
            // without logging data. registers_ is replaced only here, so registers() keeps the
            // previous block when a read fails.
            if (start == kBootRegistersStart) {
                registers_ = DecodeBootloaderRegisters(rx + 3, length);
                if (diagnostic_) {
                    view_.AddLine(QStringLiteral("Регистры загрузчика:"));
                    for (const QString& line : BootloaderRegisterLines(registers_))
                        view_.AddLine(line);
                }
            } else if (start == kAppDataStart) {
                view_.AddLine(QStringLiteral("Данные основной программы:"));
                for (const QString& line : AppDataLines(rx + 3, length))
                    view_.AddLine(line);
            }
            return true;
        }
        // Write answers are judged packet by packet in BootloaderWriteImage through
        // BootWriteLoop::Feed.
        case BootCommand::Write:
            return true;
    }
    // Reached only by a command value outside the enumeration.
    return false;
}

// An aborted window or a port held elsewhere returns false before anything is shown. Once
// acquired, the port is released on every path, including a bad address, which returns false
// without sending.
bool BootloaderClient::Command(BootCommand command,
                               const std::function<BootFrame(std::uint8_t)>& build) {
    if (view_.Aborted() || !SetBootloaderBusy(true))
        return false;
    ClearFields();
    // Logged before the long erase wait so the user sees why the window is waiting.
    if (command == BootCommand::Erase)
        view_.AddLine(QStringLiteral("Очистка флэш-памяти микроконтроллера..."));
    bool ok = false;
    if (const auto address = Address())
        ok = RunCommand(command, build(*address));
    SetBootloaderBusy(false);
    return ok;
}

bool BootloaderClient::BootloaderInit() {
    return Command(BootCommand::Init, [](std::uint8_t a) { return BuildBootInit(a); });
}

// start and count are captured by reference, which holds because Command calls build before it
// returns.
bool BootloaderClient::BootloaderReadRegisters(std::uint16_t start, std::uint16_t count) {
    return Command(BootCommand::Read,
                   [&](std::uint8_t a) { return BuildBootRead(a, start, count); });
}

bool BootloaderClient::BootloaderErase(std::uint8_t area) {
    // area is captured by reference; Command uses the lambda before returning.
    return Command(BootCommand::Erase, [&](std::uint8_t a) { return BuildBootErase(a, area); });
}

bool BootloaderClient::BootloaderRestart() {
    return Command(BootCommand::Restart, [](std::uint8_t a) { return BuildBootRestart(a); });
}

bool BootloaderClient::BootloaderWriteImage(QIODevice& image, std::uint64_t size) {
    // Reset first so it reflects only this call.
    imageUnreadable_ = false;
    if (view_.Aborted() || !SetBootloaderBusy(true))
        return false;
    ClearFields();
    // A missing address sets failed before the loop, so nothing is sent, yet the port is still
    // taken and released.
    const std::optional<std::uint8_t> address = Address();
    // The loop's frames follow each other closely: with the fast poll the
    // port stays open from the first to the last.
    std::optional<Transactions::PortHold> hold;
    hold.emplace(tx_);
    // BootWriteLoop owns the packet numbers, flash addresses, resend flag and retry count; this
    // method only reads the file, exchanges and reports.
    BootWriteLoop loop(size);
    std::array<std::uint8_t, BootPacketSize> data{};
    BootFrame request;
    bool failed = !address;
    while (!failed) {
        // Once per frame, so the window stays responsive and an abort is seen before the next
        // packet.
        view_.ProcessEvents();
        if (view_.Aborted()) {
            failed = true;
            break;
        }
        const std::optional<BootWriteLoop::Packet> packet = loop.Next();
        if (!packet)
            break;
        // On a resend the file is not read and the frame built last time is sent again from the
        // transmit buffer, so the file position stays at the next packet.
        if (!packet->resend) {
            // One packet at a time from the file; a file that ends early (it
            // changed since its size was taken) stops the loop rather than
            // sending bytes that are not the image's.
            if (packet->length > 0 && image.read(reinterpret_cast<char*>(data.data()),
                                                 static_cast<qint64>(packet->length)) !=
                                          static_cast<qint64>(packet->length)) {
                imageUnreadable_ = true;
                failed = true;
                break;
            }
            // When the size is an exact multiple of BootPacketSize the last packet has length 0
            // and a frame with no data is still sent. For example, a size of 2 × BootPacketSize
            // gives full packets 0 and 1 and an empty packet 2.
            request = BuildBootWrite(*address, packet->flashAddress, data.data(), packet->length);
            std::copy(request.begin(), request.end(), tx_.TxFrame.begin());
        }
        // Here toBootloader covers only the exchange, not the reporting after it.
        const std::uint32_t n = [&] {
            Transactions::BootloaderFrames toBootloader(tx_);
            return tx_.ExchangeFrame(request.size(), BootAnswerEnd(request));
        }();
        // A blank log line separates each packet's report.
        view_.AddLine(QStringLiteral(" "));
        ShowExchange(request, n);
        // Feed gets the count recorded in LastRxCount, clamped to the buffer.
        const BootWriteLoop::Step step = loop.Feed(
            tx_.RxFrame.data(), std::min<std::size_t>(tx_.LastRxCount, tx_.RxFrame.size()));
        const QString k = QString::number(step.number);
        // Exception and unexpected answers end the loop at once. No answer or a bad CRC only logs,
        // and the loop's retry count decides between resending the packet and ending.
        switch (step.outcome) {
            case BootOutcome::Answer:
                view_.SetProgress(step.progress);
                view_.AddLine(QStringLiteral("Принят пакет №") + k);
                if (diagnostic_) {
                    view_.AddLine(QStringLiteral("Записано байт:") +
                                  QString::number(step.bytesWritten));
                    view_.AddLine(QStringLiteral("Адрес: 0x") + Hex8(step.flashAddress));
                }
                break;
            case BootOutcome::Exception:
                ReportException(step.exceptionCode);
                view_.AddLine(QStringLiteral("Ошибка принятия пакета №") + k);
                failed = true;
                break;
            case BootOutcome::Unexpected:
                WrongAnswer();
                failed = true;
                break;
            case BootOutcome::NoAnswer:
                view_.AddLine(QStringLiteral("Нет ответа на пакет №") + k);
                // failed stays false. When the tries run out, Next returns nothing and succeeded()
                // is false, so the call still returns false.
                break;
            case BootOutcome::CrcError:
                view_.AddLine(QStringLiteral("Ошибка CRC ответа на пакет №") + k);
                break;
        }
    }
    // The port is closed before it is free for others.
    hold.reset();
    SetBootloaderBusy(false);
    // Success needs both no failure here and the loop having moved past its last packet.
    return !failed && loop.succeeded();
}

// --- the update sequences -------------------------------------------------------------------

UpdateResult RunFirmwareUpdate(BootloaderClient& client, const QString& path, UpdateKind kind) {
    // All flags start false, so an early return reports that nothing was done.
    UpdateResult result;
    BootloaderView& view = client.view();
    QFile image(path);
    // Unbuffered: each packet is read from the file as it is sent, so a file
    // cut short meanwhile is seen at the next packet.
    if (!image.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return result;
    // The size is taken once at open; BootloaderWriteImage detects a file that later turns out
    // shorter.
    const std::uint64_t size = static_cast<std::uint64_t>(image.size());
    const std::optional<std::uint32_t> crc = ImageCrc32(path);
    if (!crc)
        return result;
    // Set only once the file is open and its CRC computed.
    result.opened = true;
    view.AddLine(QStringLiteral(" "));
    view.AddLine(QStringLiteral("Размер файла: ") + QString::number(size) +
                 QStringLiteral(" байт."));
    // Records the stop line, shows it on the view and returns the result as it stands.
    auto stop = [&](const QString& line) {
        result.stopLine = line;
        view.Stopped(line);
        return result;
    };
    const QString cancelled = QStringLiteral("Обновление прервано.");
    // A step that failed because the user stopped it, or a write because
    // the image could not be read, says so rather than blaming the line.
    auto fail = [&](const QString& line) { return stop(view.Aborted() ? cancelled : line); };
    auto writeFailed = [&](const QString& line) {
        return client.imageUnreadable() ? stop(QStringLiteral("Ошибка чтения файла")) : fail(line);
    };
    // stopping, which also honours Cancelled, is checked only up to the erase; after it only
    // Aborted ends the sequence.
    auto stopping = [&] { return view.Cancelled() || view.Aborted(); };

    // Erasing a unit and writing an image that fails its own check would
    // leave it without a working program: every kind refuses it up front.
    if (*crc != 0) {
        stop(QStringLiteral("Контрольная сумма файла не верна!"));
        // The stop line comes first, then the computed value in hex.
        view.AddLine(QStringLiteral("STM32 CRC32: ") + Hex8(*crc));
        return result;
    }

    // Manual sends the packets only: no init, register read, size check, erase or restart, so
    // restarted stays false.
    if (kind == UpdateKind::Manual) {
        if (!client.BootloaderWriteImage(image, size))
            return writeFailed(QStringLiteral("Ошибки связи, попытки исчерпаны."));
        view.AddLine(QStringLiteral("---Завершено!---"));
        result.completed = true;
        return result;
    }

    view.AddLine(QStringLiteral(" "));
    view.AddLine(QStringLiteral("---Старт обновления ПО.---"));
    view.SetProgress(0);
    if (kind == UpdateKind::Update) {
        bool ready = false;
        // Up to 20 init attempts, with a stop check before each. FromBootloader skips init because
        // the unit is already in its bootloader.
        for (int i = 0; i < 20 && !ready; ++i) {
            if (stopping())
                return stop(cancelled);
            ready = client.BootloaderInit();
        }
        if (!ready)
            return fail(QStringLiteral("Ошибка инициализации бутлоадера, попытки исчерпаны."));
    }
    view.AddLine(QStringLiteral(" "));
    view.AddLine(QStringLiteral("Чтение регистров бутлоадера."));
    bool read = false;
    // Two attempts at reading the register block.
    for (int i = 0; i < 2 && !read; ++i) {
        if (stopping())
            return stop(cancelled);
        read = client.BootloaderReadRegisters(kBootRegistersStart, kBootRegistersCount);
    }
    if (!read)
        return fail(QStringLiteral("Ошибка чтения регистров бутлоадера, попытки исчерпаны."));
    // FLASH_FREE counts KiB; it comes from the block the read just decoded.
    const std::uint16_t freeKiB = client.registers().FLASH_FREE;
    if (client.diagnostic() || kind == UpdateKind::FromBootloader)
        view.AddLine(QStringLiteral("Свободно: ") + QString::number(freeKiB) +
                     QStringLiteral(" кбайт."));
    // With FLASH_FREE 100 the limit is 102400 bytes, so a 110000-byte image stops here before
    // anything is erased.
    if (std::uint64_t{freeKiB} * 1024 < size)
        return stop(QStringLiteral("Недостаточно свободной памяти микроконтроллера!"));
    if (stopping())
        return stop(cancelled);
    view.AddLine(QStringLiteral(" "));
    // Area 0 is the program area; the last point where Cancelled is honoured has passed.
    if (!client.BootloaderErase(0))
        return fail(QStringLiteral("Ошибка стирания флэш, попытки исчерпаны."));
    // Nothing has been read through this QFile yet, so it is still at its start, as
    // BootloaderWriteImage requires.
    if (!client.BootloaderWriteImage(image, size))
        return writeFailed(QStringLiteral("Ошибка пересылки пакета, попытки исчерпаны."));
    if (view.Aborted())
        return stop(cancelled);
    // A failed restart still counts as completed; only restarted records it.
    result.restarted = client.BootloaderRestart();
    image.close();
    view.AddLine(QStringLiteral("---Обновление ПО завершено!---"));
    result.completed = true;
    return result;
}

}  // namespace kelvra
