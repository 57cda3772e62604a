// The simulated unit on a real pseudo-terminal, checked by independent
// masters: libmodbus in-process and mbpoll against the kelvra-sim program.

#include "sim/SimTransport.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/ModbusFrame.h"
#include "registers/MonitorMap.h"
#include "support/RawPort.h"

namespace kelvra::sim {
namespace {

// The address a unit built from a default UnitConfig answers at; the raw-framing tests get answers
// here and silence at 17.
constexpr int kAddress = 238;

// Each test gets a fresh transport on its own pseudo-terminal and a libmodbus RTU context opened
// on that terminal's slave side, so state such as faults set through Unit never carries over
// between tests.
class LibmodbusAgainstSim : public ::testing::Test {
protected:
    void SetUp() override {
        UnitConfig config;
        config.journalFill = 900;
        transport_ = std::make_unique<SimTransport>(config, SimTransport::Options{});
        // Start must succeed before slavePath is used, since the context below opens that path.
        ASSERT_TRUE(transport_->Start()) << transport_->errorText();
        ctx_ = modbus_new_rtu(transport_->slavePath().c_str(), 115200, 'N', 8, 1);
        ASSERT_NE(ctx_, nullptr);
        modbus_set_slave(ctx_, kAddress);
        // A read that gets no answer fails after one second instead of blocking the test.
        modbus_set_response_timeout(ctx_, 1, 0);
        ASSERT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
    }
    // TearDown also runs when an ASSERT in SetUp stopped it early, so ctx_ may still be null here;
    // the context is closed before the transport stops.
    void TearDown() override {
        if (ctx_) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
        transport_->Stop();
    }
    // Hands f the SimulatedUnit through WithUnit and returns what WithUnit returns, so a test can
    // read or change the unit's state between requests and get values back.
    template <typename F>
    auto Unit(F&& f) {
        return transport_->WithUnit(std::forward<F>(f));
    }

    std::unique_ptr<SimTransport> transport_;
    modbus_t* ctx_ = nullptr;
};

TEST_F(LibmodbusAgainstSim, ReadsSeeTheRegistersTheUnitHolds) {
    struct Area {
        int start;
        int count;
    };
    // Counts stay within 125, the most registers one read may ask for; 550 + 100 ends exactly at
    // 650, the end of the monitor block, and 0x7FB8 + 72 ends at 0x8000, which is journal index
    // 0xC00 - 1 = 3071 for the last word.
    for (const Area a : {Area{0, 50}, Area{50, 125}, Area{550, 100}, Area{0x6800, 6},
                         Area{0x6C00, 48}, Area{0x7000, 50}, Area{0x7400, 125}, Area{0x7FB8, 72}}) {
        std::vector<std::uint16_t> got(static_cast<std::size_t>(a.count));
        ASSERT_EQ(modbus_read_registers(ctx_, a.start, a.count, got.data()), a.count)
            << a.start << ": " << modbus_strerror(errno);
        const std::vector<std::uint16_t> held = Unit([&](SimulatedUnit& u) {
            std::vector<std::uint16_t> words;
            for (int i = 0; i < a.count; ++i) {
                // Maps each register to the array that holds it, for example 0x6C05 falls below
                // 0x7000 and becomes chargeSettings()[5], and 0x7400 becomes journal()[0].
                const int r = a.start + i;
                if (r < 650)
                    words.push_back(u.monitor()[static_cast<std::size_t>(r)]);
                else if (r < 0x6C00)
                    words.push_back(u.rsSettings()[static_cast<std::size_t>(r - 0x6800)]);
                else if (r < 0x7000)
                    words.push_back(u.chargeSettings()[static_cast<std::size_t>(r - 0x6C00)]);
                else if (r < 0x7400)
                    words.push_back(u.alarmSettings()[static_cast<std::size_t>(r - 0x7000)]);
                else
                    words.push_back(u.journal()[static_cast<std::size_t>(r - 0x7400)]);
            }
            return words;
        });
        // EXPECT rather than ASSERT, so every area is checked even after one differs.
        EXPECT_EQ(got, held) << "area " << a.start;
    }
}

TEST_F(LibmodbusAgainstSim, WritesReachTheUnit) {
    // Distinct values 1000 to 1048, so a shifted or partial write shows up in the comparison with
    // the first 49 alarm settings.
    std::vector<std::uint16_t> alarm(49);
    for (std::size_t i = 0; i < alarm.size(); ++i)
        alarm[i] = static_cast<std::uint16_t>(1000 + i);
    ASSERT_EQ(modbus_write_registers(ctx_, 0x7000, 49, alarm.data()), 49) << modbus_strerror(errno);
    Unit([&](SimulatedUnit& u) {
        EXPECT_TRUE(std::equal(alarm.begin(), alarm.end(), u.alarmSettings().begin()));
        return 0;
    });
    // The command mailbox: clear the journal.
    const std::uint16_t clear[3] = {3, 0, 0};
    // Writing {3, 0, 0} to the three registers at 45 makes the unit clear its journal, which is
    // checked as 0xFFFF in the journal's first word.
    ASSERT_EQ(modbus_write_registers(ctx_, 45, 3, clear), 3);
    EXPECT_EQ(Unit([](SimulatedUnit& u) { return u.journal()[0]; }), 0xFFFF);
}

TEST_F(LibmodbusAgainstSim, ExceptionsAndSilenceAsLibmodbusSeesThem) {
    std::uint16_t word = 0;
    // Register 700 lies between the monitor block and 0x6800, so the unit answers with an illegal
    // data address exception, which libmodbus reports as -1 with errno set.
    EXPECT_EQ(modbus_read_registers(ctx_, 700, 1, &word), -1);
    EXPECT_EQ(errno, EMBXILADD);
    const std::uint16_t badAddress[1] = {0};
    // A one-word write at 0x6800 is refused with an illegal data value exception instead.
    EXPECT_EQ(modbus_write_registers(ctx_, 0x6800, 1, badAddress), -1);
    EXPECT_EQ(errno, EMBXILVAL);

    Faults f;
    // With silentEvery at 1 the unit leaves the request unanswered; the timeout is cut to 0.3 s so
    // libmodbus gives up with ETIMEDOUT quickly.
    f.silentEvery = 1;
    Unit([&](SimulatedUnit& u) {
        u.SetFaults(f);
        return 0;
    });
    modbus_set_response_timeout(ctx_, 0, 300000);
    EXPECT_EQ(modbus_read_registers(ctx_, 0, 1, &word), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(LibmodbusAgainstSim, SplitAnswersStillArriveWhole) {
    Faults f;
    // The 255-byte answer to 125 registers (3 header bytes, 250 data bytes, 2 CRC bytes) is sent
    // in five pieces with 20 ms gaps, 80 ms in all, well inside the one-second response timeout,
    // and libmodbus must still join them into one frame.
    f.splitEvery = 1;
    f.splitPieces = 5;
    f.splitGap = std::chrono::milliseconds{20};
    Unit([&](SimulatedUnit& u) {
        u.SetFaults(f);
        return 0;
    });
    std::vector<std::uint16_t> got(125);
    EXPECT_EQ(modbus_read_registers(ctx_, 50, 125, got.data()), 125) << modbus_strerror(errno);
}

// --- the transport's framing, with raw bytes ---------------------------------------

TEST(SimTransport, FindsRequestsAfterGarbageAndRecordsThem) {
    SimTransport transport(UnitConfig{}, SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    RawPort port(transport.slavePath());
    ASSERT_TRUE(port.ok());

    // Garbage in front of a request: the reader slides over it.
    Bytes line{0x13, 0x37};
    // Two stray bytes go in front of an 8-byte read request; the transport's reader must skip them
    // and still answer the request.
    const Bytes request = BuildReadRequest(kAddress, 0, 2);
    line.insert(line.end(), request.begin(), request.end());
    port.Write(line);
    Bytes answer = port.Read();
    ReadAnswer r = ValidateReadAnswer(answer.data(), answer.size(), 2);
    EXPECT_EQ(r.outcome, ReadAnswerOutcome::Accepted);

    // A cut request is dropped after the silence; the next one is answered.
    port.Write(Bytes(request.begin(), request.begin() + 5));
    EXPECT_TRUE(port.Read(std::chrono::milliseconds{100}).empty());
    port.Write(request);
    answer = port.Read();
    EXPECT_EQ(ValidateReadAnswer(answer.data(), answer.size(), 2).outcome,
              ReadAnswerOutcome::Accepted);

    // Requests to another unit are received but not answered.
    port.Write(BuildReadRequest(17, 0, 2));
    EXPECT_TRUE(port.Read(std::chrono::milliseconds{100}).empty());

    // The received log keeps frames in arrival order; its first entry equals the request alone,
    // without the stray bytes that preceded it.
    const auto received = transport.received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received.back().frame, BuildReadRequest(17, 0, 2));
    EXPECT_EQ(received.front().frame, request);
}

TEST(SimTransport, TurnaroundAndLateAnswersDelayTheAnswer) {
    SimTransport::Options options;
    // Time is measured from the write to the answer's arrival, which must be at least the 80 ms
    // turnaround.
    options.turnaround = std::chrono::milliseconds{80};
    SimTransport transport(UnitConfig{}, options);
    ASSERT_TRUE(transport.Start());
    RawPort port(transport.slavePath());
    const auto start = std::chrono::steady_clock::now();
    port.Write(BuildReadRequest(kAddress, 0, 1));
    EXPECT_FALSE(port.Read().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{80});
}

TEST(SimTransport, PacedAnswersTakeTheTimeOfARealLine) {
    using namespace std::chrono;
    struct Case {
        int baud;
        char parity;
        // Start bit, 8 data bits and stop bit make 10 for no parity; even parity adds one, making
        // 11.
        int bits;  // a character
    };
    for (const Case c : {Case{9600, 'N', 10}, Case{19200, 'E', 11}}) {
        SCOPED_TRACE(c.baud);
        SimTransport::Options options;
        options.pace = true;
        options.baud = c.baud;
        options.parity = c.parity;
        options.turnaround = milliseconds{2};
        SimTransport transport(UnitConfig{}, options);
        ASSERT_TRUE(transport.Start());
        RawPort port(transport.slavePath());
        // Seconds per character: 10 / 9600 ≈ 1.042 ms and 11 / 19200 ≈ 0.573 ms.
        const duration<double> character(double(c.bits) / c.baud);

        const Bytes request = BuildReadRequest(kAddress, 50, 125);
        const auto sent = steady_clock::now();
        port.Write(request);
        // Each byte when it arrives.
        std::vector<steady_clock::duration> at;
        Bytes answer;
        // Bytes are collected as they come, each stamped with its arrival time; the loop ends on a
        // full answer, on a hangup with nothing read, or after 3 s.
        while (answer.size() < 255) {
            const Bytes got = port.Read(milliseconds{300}, milliseconds{1});
            if (got.empty() && port.hungUp())
                break;
            for (std::uint8_t b : got) {
                answer.push_back(b);
                at.push_back(steady_clock::now() - sent);
            }
            if (steady_clock::now() - sent > seconds{3})
                break;
        }
        // 125 registers give a 255-byte answer; at 9600 baud the bound checked below is 2 ms + 9 ×
        // 1.042 ms ≈ 11.4 ms for byte 0 and 2 ms + 263 × 1.042 ms ≈ 276 ms for byte 254.
        ASSERT_EQ(answer.size(), 255u);
        EXPECT_EQ(ValidateReadAnswer(answer.data(), answer.size(), 125).outcome,
                  ReadAnswerOutcome::Accepted);
        // No byte before the request (8 characters), the turnaround and the
        // answer's characters up to it would have passed on the line.
        for (std::size_t i = 0; i < at.size(); ++i)
            ASSERT_GE(at[i], options.turnaround + double(9 + i) * character) << "byte " << i;
    }
}

TEST(SimTransport, StoppingHangsUpTheLine) {
    SimTransport transport(UnitConfig{}, SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    RawPort port(transport.slavePath());
    // A second Stop on a stopped transport must do nothing; after a 200 ms read the slave side
    // reports a hangup.
    transport.Stop();
    transport.Stop();  // harmless
    port.Read(std::chrono::milliseconds{200});
    EXPECT_TRUE(port.hungUp());
}

// ExpectedRequestLength gives the whole request length once enough bytes are there to know it, 0
// while more bytes are needed, and -1 for a function code it does not know.
TEST(SimTransport, ExpectedRequestLengths) {
    const std::uint8_t write[] = {1, 0x10, 0, 0, 0, 3, 6};
    // A 0x10 write holds 7 bytes up to its byte count, then 6 data bytes and 2 CRC bytes: 7 + 6 +
    // 2 = 15; with only 6 bytes the count is not in yet, so 0.
    EXPECT_EQ(ExpectedRequestLength(write, 7), 15);
    EXPECT_EQ(ExpectedRequestLength(write, 6), 0);
    const std::uint8_t packet[] = {1, 0x21, 8, 0, 0x20, 0, 240};
    // For 0x21 the last byte, 240, counts the data that follows: 7 + 240 + 2 = 249.
    EXPECT_EQ(ExpectedRequestLength(packet, 7), 249);
    const std::uint8_t read[] = {1, 0x03};
    EXPECT_EQ(ExpectedRequestLength(read, 2), 8);
    const std::uint8_t init[] = {1, 0x30};
    EXPECT_EQ(ExpectedRequestLength(init, 2), 5);
    const std::uint8_t unknown[] = {1, 0x2B};
    EXPECT_EQ(ExpectedRequestLength(unknown, 2), -1);
    // With a single byte the function code has not arrived, so the answer is 0, not -1.
    EXPECT_EQ(ExpectedRequestLength(unknown, 1), 0);
}

// --- kelvra-sim as a program, read by mbpoll ----------------------------------------

// The simulated Modbus TCP gateway, talked to over a raw socket.
class GatewayClient {
public:
    // The receive buffer is set before connect so the smaller window holds for the whole
    // connection; the 2-second receive timeout lets AnswerId return -1 instead of blocking when no
    // answer comes.
    explicit GatewayClient(int port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~GatewayClient() { close(fd_); }
    bool connected() const { return connected_; }
    // A read of `count` registers at `start` with transaction id `id`.
    bool Read(std::uint16_t id, std::uint16_t start, std::uint16_t count) {
        // MBAP header: transaction id high byte first, protocol id 0, then length 6 for the unit
        // id, function and four address bytes; for example id 0x0102 goes out as bytes 1 and 2.
        const std::uint8_t r[] = {static_cast<std::uint8_t>(id >> 8),
                                  static_cast<std::uint8_t>(id & 0xFF),
                                  0,
                                  0,
                                  0,
                                  6,
                                  kAddress,
                                  0x03,
                                  static_cast<std::uint8_t>(start >> 8),
                                  static_cast<std::uint8_t>(start & 0xFF),
                                  static_cast<std::uint8_t>(count >> 8),
                                  static_cast<std::uint8_t>(count & 0xFF)};
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test process.
        return send(fd_, r, sizeof r, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof r);
    }
    // The transaction id of the next whole answer; -1 when none came.
    int AnswerId() {
        // The length in header bytes 4 and 5 counts everything after them; for 10 registers that
        // is unit id, function, byte count and 20 data bytes, 23 in all.
        std::uint8_t header[6];
        if (!ReadAll(header, sizeof header))
            return -1;
        std::vector<std::uint8_t> rest(static_cast<std::size_t>(header[4] << 8 | header[5]));
        if (!ReadAll(rest.data(), rest.size()))
            return -1;
        return header[0] << 8 | header[1];
    }

private:
    // recv may return part of what was asked for, so it loops; a close (0) or the receive timeout
    // (-1) ends it with false.
    bool ReadAll(std::uint8_t* into, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = recv(fd_, into + done, size - done, 0);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
};

// The gateway's slavePath ends in ":" and the port it listens on, for example ":40123" gives
// 40123, even when the port was chosen by the system.
int PortOf(const SimTransport& t) {
    const std::string& path = t.slavePath();
    return std::atoi(path.c_str() + path.rfind(':') + 1);
}

// A request that comes while the gateway's unit is still answering is
// dropped; its transaction id goes with it, so the answers that follow
// carry their own requests' ids.
TEST(SimGateway, ARequestDroppedWhileBusyTakesItsTransactionIdAlong) {
    SimTransport::Options options;
    // Port 0 lets the system pick a free port; the 150 ms turnaround keeps the unit busy when the
    // second request arrives 30 ms after the first.
    options.listen = "modbus-tcp:0";
    options.turnaround = std::chrono::milliseconds{150};
    SimTransport gateway(UnitConfig{}, options);
    ASSERT_TRUE(gateway.Start()) << gateway.errorText();
    GatewayClient client(PortOf(gateway));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Read(1, 0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds{30});
    ASSERT_TRUE(client.Read(2, 0, 10));  // while the unit is busy with the first
    EXPECT_EQ(client.AnswerId(), 1);
    // Waiting until two requests were received makes sure the second was taken in before
    // ignoredWhileBusy is checked.
    ASSERT_TRUE(gateway.WaitForReceived(2, std::chrono::seconds{2}));
    EXPECT_EQ(gateway.ignoredWhileBusy(), 1);
    // Ids 3 to 5 come back with their own ids, so the dropped id 2 was not attached to a later
    // answer.
    for (std::uint16_t id = 3; id <= 5; ++id) {
        ASSERT_TRUE(client.Read(id, 0, 10));
        EXPECT_EQ(client.AnswerId(), id);
    }
    gateway.Stop();
}

// A client that sends requests and never reads the answers fills its
// buffers; the gateway drops it instead of holding the unit for good: the
// next client is served and the simulated unit stops when asked.
TEST(SimGateway, AClientThatNeverReadsIsDropped) {
    SimTransport::Options options;
    options.listen = "modbus-tcp:0";
    options.turnaround = std::chrono::milliseconds{0};
    SimTransport gateway(UnitConfig{}, options);
    ASSERT_TRUE(gateway.Start()) << gateway.errorText();
    {
        // A 2048-byte receive buffer keeps this client's window small, so the answers it never
        // reads fill the buffers sooner.
        GatewayClient stuck(PortOf(gateway), 2048);
        ASSERT_TRUE(stuck.connected());
        // Answers of 125 registers, one after another, until the unit no
        // longer takes the next request in: its answers have filled every
        // buffer on the way (a few megabytes on the loopback).
        bool stalled = false;
        // Over TCP each answer to 125 registers takes 6 + 3 + 250 = 259 bytes, so 40000 requests
        // would be about 10 MB; i is the total number of requests received so far, and the loop
        // stops once one is not taken in within 500 ms.
        for (std::size_t i = 1; i <= 40000 && !stalled; ++i) {
            stuck.Read(static_cast<std::uint16_t>(i), 0, 125);
            stalled = !gateway.WaitForReceived(i, std::chrono::milliseconds{500});
        }
        EXPECT_TRUE(stalled);
        // The stuck client is still open here, so an answer to this one shows the gateway dropped
        // it rather than waiting on it.
        GatewayClient next(PortOf(gateway));
        ASSERT_TRUE(next.connected());
        ASSERT_TRUE(next.Read(7, 0, 10));
        EXPECT_EQ(next.AnswerId(), 7);
    }
    const auto before = std::chrono::steady_clock::now();
    gateway.Stop();
    // Stop must come back within 5 s, so no part of the gateway is left waiting on the dropped
    // client.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds{5});
}

TEST(KelvraSimProgram, MbpollReadsItAndSigtermEndsIt) {
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        GTEST_SKIP() << "mbpoll is not installed";
    QTemporaryDir dir;
    // The simulator is asked to create a link at this path inside the temporary directory, and
    // prints its pseudo-terminal path as its first line of output.
    const QString link = dir.filePath(QStringLiteral("unit"));
    QProcess sim;
    sim.start(QStringLiteral(KELVRA_SIM_PATH),
              {QStringLiteral("--link"), link, QStringLiteral("--cells"), QStringLiteral("24"),
               QStringLiteral("--address"), QStringLiteral("17")});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    EXPECT_TRUE(path.startsWith(QStringLiteral("/dev/pts/"))) << path.toStdString();

    // Registers 0..2 (zero-based): Design_Capacity low and high words, then
    // Design_Cell_Number.
    QProcess client;
    // mbpoll in RTU mode reads holding registers (-t 4) at address 17, zero-based (-0), from
    // register 0 with count 3, polling once (-1) through the link.
    client.start(mbpoll, {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"),
                          QStringLiteral("17"), QStringLiteral("-b"), QStringLiteral("115200"),
                          QStringLiteral("-P"), QStringLiteral("none"), QStringLiteral("-t"),
                          QStringLiteral("4"), QStringLiteral("-0"), QStringLiteral("-r"),
                          QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("3"),
                          QStringLiteral("-1"), link});
    ASSERT_TRUE(client.waitForFinished(10000));
    const QString out =
        QString::fromLocal8Bit(client.readAllStandardOutput() + client.readAllStandardError());
    EXPECT_EQ(client.exitCode(), 0) << out.toStdString();
    // mbpoll prints each value as "[n]: \t" then the value; register 2 must hold the 24 given with
    // --cells.
    EXPECT_TRUE(out.contains(QStringLiteral("[2]: \t24"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[1]: \t1"))) << out.toStdString();

    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    // After SIGTERM the program must exit normally with code 0 and remove the link it created.
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(link)) << "the link is removed at exit";
}

// A multi-drop line: each unit answers only its own address with its own
// cell count; an address no unit has gets no answer.
TEST(KelvraSimProgram, SeveralUnitsOnOneLineEachAnswerTheirOwnAddress) {
    QProcess sim;
    // The address list and the cell list pair up in order, so unit 1 has 16 cells, unit 2 has 24
    // and unit 5 has 200.
    sim.start(QStringLiteral(KELVRA_SIM_PATH),
              {QStringLiteral("--address"), QStringLiteral("1,2,5"), QStringLiteral("--cells"),
               QStringLiteral("16,24,200"), QStringLiteral("--freeze")});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    const std::string path = QString::fromLocal8Bit(sim.readLine()).trimmed().toStdString();
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    // A 0.3 s timeout keeps the cases for addresses with no unit short.
    modbus_set_response_timeout(ctx, 0, 300000);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    struct Case {
        int address;
        int cells;  // 0: no unit there
    };
    for (const Case c : {Case{1, 16}, Case{2, 24}, Case{5, 200}, Case{3, 0}, Case{238, 0}}) {
        SCOPED_TRACE(c.address);
        modbus_set_slave(ctx, c.address);
        std::uint16_t words[3] = {};
        const int n = modbus_read_registers(ctx, 0, 3, words);
        if (c.cells == 0) {
            EXPECT_EQ(n, -1);
            // Drops whatever is left on the line after the failed read, so the next address starts
            // clean.
            modbus_flush(ctx);
        } else {
            ASSERT_EQ(n, 3) << modbus_strerror(errno);
            EXPECT_EQ(words[2], c.cells);
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 0);
}

TEST(KelvraSimProgram, RefusesBadOptions) {
    QProcess sim;
    // 201 cells is refused while the previous test runs a unit with 200; a refusal ends the
    // program with exit code 2 and an error text naming the option.
    sim.start(QStringLiteral(KELVRA_SIM_PATH), {QStringLiteral("--cells"), QStringLiteral("201")});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 2);
    EXPECT_TRUE(sim.readAllStandardError().contains("--cells"));
    struct Bad {
        QStringList args;
        const char* says;
    };
    // A repeated address, an address of 248, and three cell counts for two addresses are each
    // refused; the repeated address is checked by its message text rather than by an option name.
    for (const Bad& b : {Bad{{QStringLiteral("--address"), QStringLiteral("1,2,1")}, "указан дважды"},
                         Bad{{QStringLiteral("--address"), QStringLiteral("1,248")}, "--address"},
                         Bad{{QStringLiteral("--address"), QStringLiteral("1,2"),
                              QStringLiteral("--cells"), QStringLiteral("16,24,200")},
                             "--cells"}}) {
        QProcess bad;
        bad.start(QStringLiteral(KELVRA_SIM_PATH), b.args);
        ASSERT_TRUE(bad.waitForFinished(5000));
        EXPECT_EQ(bad.exitCode(), 2);
        EXPECT_TRUE(bad.readAllStandardError().contains(b.says)) << b.says;
    }
}

}  // namespace
}  // namespace kelvra::sim
