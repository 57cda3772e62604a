// Lines behind an Ethernet converter: RTU over TCP and a Modbus TCP gateway,
// through the same link, poll and blocking exchanges as a serial port, on
// real sockets on the loopback: against the simulated unit listening as a
// converter, against a scripted gateway that answers with chosen MBAP
// frames, and against libmodbus's own Modbus TCP server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "link/Crc16.h"
#include "port/NetworkPort.h"
#include "link/Transactions.h"
#include "registers/Windows1251.h"
#include "sim/SimTransport.h"
#include "support/FreePort.h"
#include "support/MisbehavingPeer.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::PollRun;

TransactionTimings Fast() {
    TransactionTimings t;
    t.afterWrite = 0ms;
    t.extraWaitOverride = 15ms;
    return t;
}

TEST(NetworkAddress, NamesAreSplitIntoHostAndPort) {
    struct Case {
        const char* name;
        NetworkKind kind;
        bool ok;
        const char* host;
        quint16 port;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", NetworkKind::RtuOverTcp, true, "127.0.0.1", 4001},
        {"modbus-tcp://gateway.site:502", NetworkKind::ModbusTcp, true, "gateway.site", 502},
        {"tcp://[::1]:502", NetworkKind::RtuOverTcp, true, "::1", 502},
        {"tcp://127.0.0.1", NetworkKind::RtuOverTcp, false, "", 0},
        {"tcp://127.0.0.1:0", NetworkKind::RtuOverTcp, false, "", 0},
        {"tcp://127.0.0.1:65536", NetworkKind::RtuOverTcp, false, "", 0},
        {"tcp://:502", NetworkKind::RtuOverTcp, false, "", 0},
        {"COM5", NetworkKind::None, false, "", 0},
        {"/dev/ttyUSB0", NetworkKind::None, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(NetworkKindOf(name), c.kind);
        QString host;
        quint16 port = 0;
        EXPECT_EQ(SplitNetworkAddress(name, &host, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, QString::fromLatin1(c.host));
            EXPECT_EQ(port, c.port);
        }
    }
}

// The simulated unit behind a converter of `kind` on a free loopback port.
std::unique_ptr<sim::SimTransport> UnitOnNetwork(const char* kind, bool pace = false) {
    sim::SimTransport::Options options;
    options.listen = std::string(kind) + ":0";
    options.pace = pace;
    auto unit = std::make_unique<sim::SimTransport>(sim::UnitConfig{}, options);
    if (!unit->Start())
        return nullptr;
    unit->WithUnit([](sim::SimulatedUnit& u) {
        u.Freeze(true);
        return 0;
    });
    return unit;
}

// One good cycle of the monitoring poll (with settings and journal) on
// `port`; its images.
std::optional<RegisterImages::Snapshot> OneCycle(const QString& port, bool fast) {
    QTemporaryDir dir;
    LinkTimings timings;
    timings.silence = 1000ms;
    PollRun run(port, dir.filePath(QStringLiteral("log.csv")), fast, timings);
    run.options.readSettings = true;
    run.options.readJournal = true;
    if (!run.link.OpenLink(run.settings))
        return std::nullopt;
    for (int tick = 0; tick < 100; ++tick) {
        if (run.OnTick() == PollRun::Tick::Good)
            return run.shown;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

TEST(NetworkLine, APollCycleIsTheSerialOneForTheSameUnit) {
    std::unique_ptr<sim::SimTransport> serial = testing::PlugIn("", true);
    ASSERT_TRUE(serial);
    for (const bool fast : {false, true}) {
        const std::optional<RegisterImages::Snapshot> expected =
            OneCycle(QString::fromStdString(serial->slavePath()), fast);
        ASSERT_TRUE(expected);
        for (const char* kind : {"tcp", "modbus-tcp"}) {
            SCOPED_TRACE(std::string(kind) + (fast ? ", fast poll" : ", fixed wait"));
            std::unique_ptr<sim::SimTransport> unit = UnitOnNetwork(kind);
            ASSERT_TRUE(unit) << unit->errorText();
            std::optional<RegisterImages::Snapshot> got =
                OneCycle(QString::fromStdString(unit->slavePath()), fast);
            ASSERT_TRUE(got);
            // The units' clocks run on while their models stand still.
            got->monitor[48] = expected->monitor[48];
            got->monitor[49] = expected->monitor[49];
            EXPECT_EQ(got->monitor, expected->monitor);
            EXPECT_EQ(got->alarm, expected->alarm);
            EXPECT_EQ(got->charge, expected->charge);
            EXPECT_EQ(got->rs, expected->rs);
            EXPECT_EQ(got->journal, expected->journal);
        }
    }
}

// RTU over TCP carries the line's bytes as the converter gets them: an
// answer may come in several segments a few milliseconds apart. Either
// answer end takes it whole, as on a serial line.
TEST(NetworkLine, AnAnswerSplitAcrossSegmentsIsTakenWhole) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast poll" : "fixed wait");
        std::unique_ptr<sim::SimTransport> unit = UnitOnNetwork("tcp");
        ASSERT_TRUE(unit);
        const QString port = QString::fromStdString(unit->slavePath());
        const std::optional<RegisterImages::Snapshot> whole = OneCycle(port, fast);
        ASSERT_TRUE(whole);
        unit->WithUnit([](sim::SimulatedUnit& u) {
            sim::Faults f;
            f.splitEvery = 1;
            f.splitPieces = 3;
            f.splitGap = 3ms;
            u.SetFaults(f);
            return 0;
        });
        std::optional<RegisterImages::Snapshot> split = OneCycle(port, fast);
        ASSERT_TRUE(split);
        EXPECT_GT(unit->WithUnit([](sim::SimulatedUnit& u) { return u.injected().split; }), 0);
        // A good cycle has every block of the monitoring area accepted in it
        // (five of them answers of 125 registers, each in three segments);
        // the journal is not compared, since a cycle is good without it.
        split->monitor[48] = whole->monitor[48];
        split->monitor[49] = whole->monitor[49];
        EXPECT_EQ(split->monitor, whole->monitor);
    }
}

TEST(NetworkLine, ASettingsWriteIsReadBackThroughEitherConverter) {
    for (const char* kind : {"tcp", "modbus-tcp"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<sim::SimTransport> unit = UnitOnNetwork(kind);
        ASSERT_TRUE(unit);
        FixedConnectionSettings settings;
        settings.portName = QString::fromStdString(unit->slavePath());
        ScriptedDialogs dialogs;
        LinkCounters counters;
        RecordingEvents events;
        LinkReporter reporter{events, counters, true, QLatin1Char(',')};
        Transactions transactions{settings, MakeSystemSerialPort, dialogs, reporter, Fast()};
        EXPECT_TRUE(transactions.WriteRegisters(0x7000, {3700, 3500}));
        EXPECT_EQ(transactions.ReadRegisters(0x7000, 2),
                  (std::optional<std::vector<std::uint16_t>>{{3700, 3500}}));
        unit->WithUnit([](sim::SimulatedUnit& u) {
            EXPECT_EQ(u.alarmSettings()[0], 3700);
            return 0;
        });
    }
}

// The simulated gateway frames the unit's answer by the length its function
// code and byte count give, as a real gateway does: an answer whose data
// begins with a CRC-matching prefix arrives whole.
TEST(NetworkLine, TheSimulatedGatewayNeverCutsAnAnswerAtACrcLookalike) {
    std::unique_ptr<sim::SimTransport> unit = UnitOnNetwork("modbus-tcp");
    ASSERT_TRUE(unit);
    FixedConnectionSettings settings;
    settings.portName = QString::fromStdString(unit->slavePath());
    // The answer to a read of four registers at 0x7000 starts with address,
    // function, byte count and the first register; the second register is
    // the CRC of those five bytes.
    const auto address = static_cast<std::uint8_t>(settings.addressText.toInt());
    const std::uint8_t prefix[] = {address, 0x03, 0x08, 0x12, 0x34};
    const std::vector<std::uint16_t> words{0x1234, Crc16(prefix, sizeof prefix), 0x0102, 0x0304};
    unit->WithUnit([&](sim::SimulatedUnit& u) {
        for (std::size_t i = 0; i < words.size(); ++i)
            u.alarmSettingsForTest()[i] = words[i];
        return 0;
    });
    ScriptedDialogs dialogs;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    Transactions transactions{settings, MakeSystemSerialPort, dialogs, reporter, Fast()};
    EXPECT_EQ(transactions.ReadRegisters(0x7000, 4),
              (std::optional<std::vector<std::uint16_t>>{words}))
        << events.panel(1).join(QLatin1Char('|')).toStdString();
}

TEST(NetworkLine, ARefusedConnectionIsSaidInPlainWords) {
    const int port = FreeLoopbackPort();  // nobody listens on it
    for (const char* kind : {"tcp", "modbus-tcp"}) {
        SCOPED_TRACE(kind);
        const QString name = QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(kind)).arg(port);
        std::unique_ptr<SerialPort> p = MakeSystemSerialPort();
        PortSettings s;
        s.name = name;
        EXPECT_EQ(p->Open(s), SerialPort::OpenResult::CannotOpen);
        EXPECT_EQ(p->ErrorText(), QStringLiteral("Соединение с 127.0.0.1:%1 отклонено").arg(port));
    }
}

// A Modbus TCP gateway that answers each request with what the test says:
// it reads one request and sends `answer(request)` in the pieces given.
class ScriptedGateway {
public:
    using Script = std::function<std::vector<QByteArray>(const QByteArray& request)>;
    explicit ScriptedGateway(Script script) : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        socklen_t size = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedGateway() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    QString name() const { return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port_); }

private:
    void Serve() {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        timeval tv{0, 100000};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        QByteArray in;
        while (!stop_) {
            char chunk[300];
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n == 0)
                break;
            if (n > 0)
                in.append(chunk, n);
            if (in.size() >= 7 &&
                in.size() >= 6 + (static_cast<quint8>(in[4]) << 8 | static_cast<quint8>(in[5]))) {
                const int length =
                    6 + (static_cast<quint8>(in[4]) << 8 | static_cast<quint8>(in[5]));
                const QByteArray request = in.left(length);
                in.remove(0, length);
                for (const QByteArray& piece : script_(request)) {
                    send(client, piece.constData(), static_cast<std::size_t>(piece.size()), 0);
                    std::this_thread::sleep_for(30ms);
                }
            }
        }
        close(client);
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The MBAP answer to a read request of two registers: 0x1234, 0x5678.
QByteArray Answer(const QByteArray& request, int transactionDelta = 0, int protocol = 0,
                  int lengthDelta = 0) {
    const int transaction =
        ((static_cast<quint8>(request[0]) << 8 | static_cast<quint8>(request[1])) +
         transactionDelta) &
        0xFFFF;
    const QByteArray pdu = QByteArray::fromHex("030412345678");
    QByteArray a;
    a.append(static_cast<char>(transaction >> 8)).append(static_cast<char>(transaction & 0xFF));
    a.append(static_cast<char>(protocol >> 8)).append(static_cast<char>(protocol & 0xFF));
    const int length = 1 + pdu.size() + lengthDelta;
    a.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF));
    a.append(request[6]);  // the unit id
    a.append(pdu);
    return a;
}

// The link's events with a record of the line.
class RecordedEvents : public RecordingEvents {
public:
    TrafficRecord* Traffic() override { return &record; }
    TrafficRecord record;
};

// A Modbus TCP answer is judged by the RTU frame it stands for, and the
// record of the line shows the MBAP frames as they crossed the wire, with
// their headers decoded.
TEST(ModbusTcp, AnswersAreMatchedByTheirTransactionAndFramedByTheirLength) {
    struct Case {
        const char* name;
        ScriptedGateway::Script script;
        bool accepted;
        QString status;
        // The answer's line in the record: its meaning and result.
        QString meaning;
        QString result;
    };
    const QString read = QStringLiteral("MBAP №1, ед. 238: Ответ: 2 рег.");
    const Case cases[] = {
        {"the answer", [](const QByteArray& r) { return std::vector<QByteArray>{Answer(r)}; }, true,
         QStringLiteral("Ответ принят корректно"), read, QStringLiteral("Норма")},
        {"the answer in three segments",
         [](const QByteArray& r) {
             const QByteArray a = Answer(r);
             return std::vector<QByteArray>{a.left(3), a.mid(3, 6), a.mid(9)};
         },
         true, QStringLiteral("Ответ принят корректно"), read, QStringLiteral("Норма")},
        {"another transaction's answer",
         [](const QByteArray& r) { return std::vector<QByteArray>{Answer(r, 1)}; }, false,
         QStringLiteral("Ответ другого модуля"),
         QStringLiteral("MBAP №2 (ждали №1), ед. 238: Ответ: 2 рег."),
         QStringLiteral("Не тот ответ")},
        {"another protocol",
         [](const QByteArray& r) { return std::vector<QByteArray>{Answer(r, 0, 1)}; }, false,
         QStringLiteral("Ответ другого модуля"),
         QStringLiteral("MBAP №1, протокол 1, ед. 238: Ответ: 2 рег."),
         QStringLiteral("Не тот ответ")},
        // A frame that does not hold together as its byte count says.
        {"a length shorter than the answer",
         [](const QByteArray& r) { return std::vector<QByteArray>{Answer(r, 0, 0, -2)}; }, false,
         QStringLiteral("Ошибка CRC ответа!"), QStringLiteral("MBAP №1, ед. 238: Ответ: 2 рег."),
         QStringLiteral("Неполный кадр")},
        {"a length that cannot be",
         [](const QByteArray& r) {
             QByteArray a = Answer(r);
             a[4] = '\x7F';
             return std::vector<QByteArray>{a};
         },
         false, QStringLiteral("Ошибка CRC ответа!"),
         // Its bytes go to the link as they are, which refuses them.
         QStringLiteral("MBAP №1, ед. 238, длина 32519 вне 2..254: Ответ, функция 0x01"),
         QStringLiteral("Ошибка CRC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray asked;
        ScriptedGateway gateway([&c, &asked](const QByteArray& request) {
            asked = request;
            return c.script(request);
        });
        FixedConnectionSettings settings;
        settings.portName = gateway.name();
        ScriptedDialogs dialogs;
        LinkCounters counters;
        RecordedEvents events;
        LinkReporter reporter{events, counters, true, QLatin1Char(',')};
        Transactions transactions{settings, MakeSystemSerialPort, dialogs, reporter, Fast()};
        const auto words = transactions.ReadRegisters(0, 2);
        EXPECT_EQ(words.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*words, (std::vector<std::uint16_t>{0x1234, 0x5678}));
        }
        EXPECT_EQ(events.panel(1).value(0), c.status)
            << events.panel(1).join(QLatin1Char('|')).toStdString();

        const std::vector<TrafficEntry> entries = events.record.Since(0);
        ASSERT_EQ(entries.size(), 2u);
        // The request as the gateway took it: header, unit id, PDU.
        const QStringList request = TrafficFields(entries[0]);
        EXPECT_EQ(request[3], QStringLiteral("12"));
        EXPECT_EQ(request[4], QStringLiteral("00 01 00 00 00 06 EE 03 00 00 00 02"));
        EXPECT_EQ(request[4], TrafficHex(asked));
        EXPECT_EQ(request[5], QStringLiteral("MBAP №1, ед. 238: Чтение 2 рег. с 0"));
        EXPECT_EQ(request[6], QStringLiteral("Норма"));
        const QStringList answer = TrafficFields(entries[1]);
        QByteArray sent;
        for (const QByteArray& piece : c.script(asked))
            sent += piece;
        EXPECT_TRUE(TrafficHex(sent).startsWith(answer[4])) << answer[4].toStdString();
        EXPECT_EQ(answer[5], c.meaning);
        EXPECT_EQ(answer[6], c.result);
    }
}

// libmodbus's own Modbus TCP server: our MBAP framing checked against
// another implementation.
TEST(ModbusTcp, LibmodbusServerAnswersOurReadsAndTakesOurWrites) {
    modbus_t* server = modbus_new_tcp("127.0.0.1", 0);
    ASSERT_TRUE(server);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 0x100, 0);
    for (int i = 0; i < 0x100; ++i)
        mapping->tab_registers[i] = static_cast<std::uint16_t>(i * 7 + 1);
    const int listener = modbus_tcp_listen(server, 1);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    const int port = ntohs(a.sin_port);
    std::atomic<bool> stop{false};
    // Each blocking exchange connects anew: one client after another.
    std::thread serve([&] {
        modbus_set_indication_timeout(server, 0, 100000);
        while (!stop) {
            int socket = listener;
            if (modbus_tcp_accept(server, &socket) < 0)
                return;
            std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            while (!stop) {
                const int n = modbus_receive(server, query);
                if (n > 0)
                    modbus_reply(server, query, n, mapping);
                else if (n < 0 && errno != ETIMEDOUT)
                    break;
            }
            modbus_close(server);
        }
    });

    FixedConnectionSettings settings;
    settings.portName = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port);
    settings.addressText = QStringLiteral("17");
    ScriptedDialogs dialogs;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    Transactions transactions{settings, MakeSystemSerialPort, dialogs, reporter, Fast()};
    const auto words = transactions.ReadRegisters(0x10, 125);
    ASSERT_TRUE(words) << events.panel(1).join(QLatin1Char('|')).toStdString();
    for (int i = 0; i < 125; ++i)
        EXPECT_EQ((*words)[static_cast<std::size_t>(i)], (0x10 + i) * 7 + 1) << i;
    EXPECT_TRUE(transactions.WriteRegisters(0x20, {11, 22, 33}));
    stop = true;
    shutdown(listener, SHUT_RDWR);  // ends a wait for the next client
    serve.join();
    EXPECT_EQ(mapping->tab_registers[0x20], 11);
    EXPECT_EQ(mapping->tab_registers[0x22], 33);
    modbus_free(server);
    modbus_mapping_free(mapping);
    close(listener);
}

// Peers that break the connection's promise ("the port opened, so the line
// is there"): every cycle still ends as a silent one within the silence
// limit and a period, the loss is said once in the peer's own terms, and no
// descriptor is left behind.
TEST(BrokenPeers, EveryCycleEndsAsSilentWithinTheSilenceLimit) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSilence = 1000ms;
    constexpr auto kPeriod = 250ms;
    struct Case {
        const char* name;
        const char* scheme;
        // Nothing: a peer that accepts each connection and closes it at once.
        testing::MisbehavingPeer::Script script;
        // The loss said, "%1" standing for the peer's address; empty: none.
        QString loss;
    };
    const QString closedAtOnce = QStringLiteral("Соединение с %1 закрыто сразу после установки");
    // Each request answered with the id of the one before it: an answer
    // that came after its request was given up.
    const auto late = [](const QByteArray& request) {
        return testing::MisbehavingPeer::Exception(request, 2, -1);
    };
    // A gateway whose unit never answers, in the gateway's words.
    const auto unitSilent = [](const QByteArray& request) {
        return testing::MisbehavingPeer::Exception(request, 0x0B);
    };
    const Case cases[] = {
        {"RTU over TCP, accept and close", "tcp", {}, closedAtOnce},
        {"Modbus TCP, accept and close", "modbus-tcp", {}, closedAtOnce},
        {"Modbus TCP, late answers", "modbus-tcp", late, QString()},
        {"Modbus TCP, gateway: unit did not answer", "modbus-tcp", unitSilent, QString()},
    };
    // Descriptors open after each case: the link threads' own (made once)
    // aside, none is left behind by the connections tried and dropped.
    std::vector<int> descriptors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testing::MisbehavingPeer> peer =
            c.script ? std::make_unique<testing::MisbehavingPeer>(c.script)
                     : std::make_unique<testing::MisbehavingPeer>();
        {
            QTemporaryDir dir;
            LinkTimings timings;
            timings.silence = kSilence;
            PollRun run(peer->Name(c.scheme), dir.filePath(QStringLiteral("log.csv")), false,
                        timings, QStringLiteral("0,25"));
            ASSERT_TRUE(run.link.OpenLink(run.settings));
            int silent = 0;
            Clock::time_point cycleStart = Clock::now();
            Clock::duration longest{};
            const Clock::time_point giveUp = Clock::now() + 20s;
            while (silent < 3 && Clock::now() < giveUp) {
                const PollRun::Tick tick = run.OnTick();
                if (tick != PollRun::Tick::Busy) {
                    if (tick == PollRun::Tick::Silent) {
                        ++silent;
                        longest = std::max(longest, Clock::now() - cycleStart);
                    }
                    EXPECT_NE(tick, PollRun::Tick::Good);
                    cycleStart = Clock::now();
                }
                std::this_thread::sleep_for(kPeriod);
            }
            ASSERT_EQ(silent, 3) << run.events.panel(1).join(QLatin1Char('|')).toStdString();
            // The tick that sees the end comes up to a period after it.
            EXPECT_LE(longest, kSilence + 2 * kPeriod + 500ms)
                << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
            EXPECT_EQ(run.events.lastPanel(1), QStringLiteral("Нет ответа!"));
            EXPECT_EQ(run.events.countPanel(1, QStringLiteral("Ответ другого модуля")), 0);
            const QStringList losses = run.events.portLosses();
            if (c.loss.isEmpty()) {
                EXPECT_TRUE(losses.isEmpty()) << losses.join(QLatin1Char('|')).toStdString();
            } else {
                EXPECT_EQ(losses, QStringList{c.loss.arg(peer->Where())});
                EXPECT_GT(peer->accepted(), 3);  // tried again, quietly
            }
            // The gateway's word for a silent unit is no exception of the
            // unit's: logged as no answer, as every other case here.
            // (The log is in Windows-1251; PollRun reads its bytes as Latin-1.)
            const QString noAnswer =
                QString::fromLatin1(EncodeWindows1251(QStringLiteral("Нет ответа")));
            const QStringList log = run.LogLines();
            EXPECT_GE(log.filter(noAnswer).size(), 3);
            EXPECT_EQ(log.size(), log.filter(noAnswer).size())
                << log.join(QLatin1Char('\n')).toStdString();
        }
        peer.reset();
        descriptors.push_back(testing::OpenDescriptors());
    }
    EXPECT_EQ(descriptors.back(), descriptors.front());
}

}  // namespace
}  // namespace kelvra
