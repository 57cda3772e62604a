// kelvra-sim: a simulated battery controller on a pseudo-terminal (or a real
// serial device), for trying Kelvra, mbpoll or any Modbus master without a unit.

#include <pthread.h>
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <csignal>
#include <cstdio>

#include "link/ConnectionOptions.h"
#include "packaging/ManualPage.h"
#include "registers/ClockValue.h"
#include "registers/Windows1251.h"
#include "sim/SimTransport.h"
#include "version/Version.h"

using namespace kelvra;
using namespace kelvra::sim;

namespace {

// One row of the table of numeric options. The default is kept as text because it serves twice: it
// is quoted in the help and it is the value the parser returns when the option is not given, so
// number() always has text to parse.
struct IntOption {
    const char* name;
    const char* description;
    const char* defaultValue;
};

// Writes the label, then each byte as a space and two upper-case hex digits, on one line of
// stderr; with bytes 01 03 and label "<-" the line is "<- 01 03".
void PrintHex(const char* label, const Bytes& bytes) {
    std::fprintf(stderr, "%s", label);
    for (std::uint8_t b : bytes)
        std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
}

}  // namespace

// Parses the options into one UnitConfig shared by every unit, one Faults set and the transport
// options, then builds one config per address and starts the transport. It prints the path and
// waits for SIGINT or SIGTERM. It returns 0 on a normal stop or after the manual page, 2 on any
// bad option and 1 when the transport cannot start.
int main(int argc, char** argv) {
    // SIGINT and SIGTERM are taken by sigwait below; block them before any
    // thread starts so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-sim"));
    QCoreApplication::setApplicationVersion(VersionText());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated battery controller: a Modbus RTU slave with a live battery model, settings,\n"
        "event journal, command mailbox and bootloader. It opens a pseudo-terminal pair and "
        "prints\n"
        "the path to connect to as its first line, then answers until SIGINT or SIGTERM.\n"
        "A fault option with period K applies to every K-th answer (1: every answer)."));
    parser.addVersionOption();
    parser.addHelpOption();

    const IntOption intOptions[] = {
        {"address",
         "Modbus address of the unit, 1..247; a list (1,2,5) plays several units on one line.",
         "238"},
        {"cells", "Number of cells, 1..200; a list gives each unit of --address its own.", "16"},
        {"seed", "Seed of the battery model; the same seed gives the same values.", "1"},
        {"journal", "Journal records to write before start (over 768 wraps the journal).", "0"},
        {"flash-free", "Free flash for the application, KiB (bootloader register FLASH_FREE).",
         "120"},
        {"erase-time", "Time the bootloader takes to erase the flash, ms.", "2000"},
        {"turnaround", "Time from the end of a request to the answer, ms.", "2"},
        {"baud", "Baud rate of a real device given with --device, and of --pace.", "115200"},
        {"silent-every", "Fault: no answer to every K-th request.", "0"},
        {"corrupt-crc-every", "Fault: a wrong CRC in every K-th answer.", "0"},
        {"exception-every", "Fault: an exception answer to every K-th request.", "0"},
        {"exception-code", "Exception code of --exception-every.", "4"},
        {"late-every", "Fault: every K-th answer comes late.", "0"},
        {"late-by", "Delay of a late answer, ms.", "3500"},
        {"late-beyond-silence-every",
         "Fault: every K-th answer comes after the host's 3000 ms silence limit.", "0"},
        {"late-beyond-silence-by", "Delay of an answer late beyond the silence limit, ms.", "3500"},
        {"split-every", "Fault: every K-th answer is sent in pieces.", "0"},
        {"split-pieces", "Pieces of a split answer.", "3"},
        {"split-gap", "Gap between the pieces of a split answer, ms.", "5"},
        {"garbage-every", "Fault: trailing garbage after every K-th answer.", "0"},
        {"garbage-bytes", "Bytes of trailing garbage.", "3"},
        {"wrong-byte-count-every",
         "Fault: every K-th read answer claims two bytes more (good CRC).", "0"},
        {"short-byte-count-every",
         "Fault: every K-th read answer carries two bytes fewer (good CRC).", "0"},
        {"other-address-every",
         "Fault: every K-th answer names another unit (the address plus one; good CRC).", "0"},
        {"cut-every", "Fault: every K-th answer stops short of its end.", "0"},
        {"cut-bytes", "Bytes missing from the end of a cut answer.", "2"},
        {"byte-count-cut-every",
         "Fault: every K-th read answer has its byte count lowered (CRC left as it was).", "0"},
        {"byte-count-cut", "How much lower the byte count of --byte-count-cut-every is.", "10"},
        {"stray-every", "Fault: a stray byte comes before every K-th answer.", "0"},
        {"stray-lead", "How long before its answer the stray byte comes, ms.", "30"},
        {"hostile-every",
         "Fault: every K-th answer is replaced by 1..512 random bytes at random times.", "0"},
        {"hostile-max-delay", "Longest delay before a piece of a hostile answer, ms.", "300"},
        {"fault-register", "Apply the faults only to requests for this first register.", "-1"},
        {"clamp-register",
         "Fault: a value written to this settings register above --clamp-limit is stored as the "
         "limit (the write is echoed as taken).",
         "-1"},
        {"clamp-limit", "The limit of --clamp-register.", "0"},
    };
    // Each numeric option takes a value named N and gets " Default: X." appended to its help, X
    // being the same text that serves as its default value.
    for (const IntOption& o : intOptions)
        parser.addOption(QCommandLineOption(
            QString::fromLatin1(o.name),
            QStringLiteral("%1 Default: %2.")
                .arg(QString::fromUtf8(o.description), QString::fromLatin1(o.defaultValue)),
            QStringLiteral("N"), QString::fromLatin1(o.defaultValue)));
    // This option has no default, so its value is an empty string when it is not given; that empty
    // string reaches options.device below.
    parser.addOption({QStringLiteral("device"),
                      QStringLiteral("Answer on this serial device instead of a pseudo-terminal."),
                      QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("parity"),
                      QStringLiteral("Parity of a real device, and of --pace: N, E or O "
                                     "(default N)."),
                      QStringLiteral("P"), QStringLiteral("N")});
    parser.addOption(
        {QStringLiteral("link"),
         QStringLiteral("Make a symbolic link PATH to the pseudo-terminal (removed at exit)."),
         QStringLiteral("PATH")});
    parser.addOption(
        {QStringLiteral("listen"),
         QStringLiteral("Answer over TCP instead of a pseudo-terminal, as an Ethernet converter "
                        "does: tcp:PORT carries the RTU frames as they are, modbus-tcp:PORT is a "
                        "Modbus TCP gateway (MBAP, no CRC). One client at a time; a new one "
                        "replaces the old. Port 0 takes a free one. The first line printed is "
                        "the address to connect to (tcp://127.0.0.1:PORT)."),
         QStringLiteral("KIND:PORT")});
    parser.addOption({QStringLiteral("listen-address"),
                      QStringLiteral("The IPv4 address --listen binds (default 127.0.0.1)."),
                      QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("bootloader"), QStringLiteral("Start in bootloader mode.")});
    parser.addOption(
        {QStringLiteral("clock"),
         QStringLiteral("Start time of the unit's clock, yyyy-MM-dd hh:mm:ss (default: now)."),
         QStringLiteral("TIME")});
    parser.addOption({QStringLiteral("password"),
                      QStringLiteral("The unit's four-character password (default 0000)."),
                      QStringLiteral("TEXT"), QStringLiteral("0000")});
    parser.addOption(
        {QStringLiteral("freeze"), QStringLiteral("Hold the battery model still (the clock runs "
                                                  "on): every read gives the same values.")});
    parser.addOption(
        {QStringLiteral("pace"),
         QStringLiteral("Answer at the pace of a real line at --baud and --parity: not before the "
                        "request would have arrived, one character time per character.")});
    parser.addOption({QStringLiteral("ignore-writes"),
                      QStringLiteral("Fault: echo every write to the settings and the base block "
                                     "as taken, but store nothing.")});
    parser.addOption(
        {QStringLiteral("verbose"), QStringLiteral("Print every request and answer in hex.")});
    // Hidden from --help, but still parsed like the other options.
    QCommandLineOption manual(QStringLiteral("manual-page"),
                              QStringLiteral("Print the manual page, then exit."));
    manual.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(manual);
    // QCommandLineParser::process itself prints help, version or a parse error and exits, so the
    // code below runs only with options that parsed.
    parser.process(app);
    // The manual page is built from the parser so that it lists the options defined above; it is
    // printed before any option value is checked.
    if (parser.isSet(manual)) {
        std::printf("%s\n", SimManualPage(parser).toUtf8().constData());
        return 0;
    }

    // Reads one option as an int. Text that does not parse, or a value outside [low, high], prints
    // the range and ends the program with status 2; for example, --split-pieces 0 against the
    // range 1..255 exits.
    auto number = [&](const char* name, int low, int high) {
        bool ok = false;
        const int v = parser.value(QString::fromLatin1(name)).toInt(&ok);
        if (!ok || v < low || v > high) {
            std::fprintf(stderr, "kelvra-sim: --%s must be a number from %d to %d\n", name, low,
                         high);
            std::exit(2);
        }
        return v;
    };

    // A comma-separated list of numbers within [low, high]; exits on a bad one.
    auto numbers = [&](const char* name, int low, int high) {
        std::vector<int> values;
        // Splitting on commas keeps empty items, so "1,2," has an empty last item that fails toInt
        // and exits; spaces around the items are trimmed.
        for (const QString& item :
             parser.value(QString::fromLatin1(name)).split(QLatin1Char(','))) {
            bool ok = false;
            const int v = item.trimmed().toInt(&ok);
            if (!ok || v < low || v > high) {
                std::fprintf(stderr, "kelvra-sim: --%s must be numbers from %d to %d\n", name, low,
                             high);
                std::exit(2);
            }
            values.push_back(v);
        }
        return values;
    };
    // The same list rule as kelvra-cli's --address.
    QString addressProblem;
    // AddressList returns an empty list and fills addressProblem when the text is bad, so an empty
    // list is treated as the error.
    const std::vector<int> addresses =
        AddressList(parser.value(QStringLiteral("address")), &addressProblem);
    if (addresses.empty()) {
        std::fprintf(stderr, "kelvra-sim: %s\n", addressProblem.toUtf8().constData());
        return 2;
    }
    const std::vector<int> cells = numbers("cells", 1, 200);
    // Either one cell count for every unit or exactly one per address: --address 1,2,5 --cells 8
    // gives each unit 8 cells, while --cells 8,10 with three addresses is refused.
    if (cells.size() != 1 && cells.size() != addresses.size()) {
        std::fprintf(stderr, "kelvra-sim: --cells needs one number, or one for each address\n");
        return 2;
    }

    // What the units of the line share; each one's address, cells and seed
    // are set below.
    UnitConfig unit;
    // The seed is limited to 0..0x7FFFFFFF; each unit later adds its index to it.
    unit.seed = static_cast<std::uint32_t>(number("seed", 0, 0x7FFFFFFF));
    unit.journalFill = number("journal", 0, 100000);
    unit.startInBootloader = parser.isSet(QStringLiteral("bootloader"));
    unit.flashFreeKiB = static_cast<std::uint16_t>(number("flash-free", 1, 65535));
    unit.eraseTime = milliseconds{number("erase-time", 0, 600000)};
    // The unit's clock starts at the current local time unless --clock gives another time;
    // fromString returns an invalid QDateTime when the text does not match the format, and the
    // check below catches that.
    QDateTime start = QDateTime::currentDateTime();
    if (parser.isSet(QStringLiteral("clock"))) {
        start = QDateTime::fromString(parser.value(QStringLiteral("clock")),
                                      QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (!start.isValid() || start.date().year() < 2000 || start.date().year() > 2099) {
            std::fprintf(stderr,
                         "kelvra-sim: --clock must be yyyy-MM-dd hh:mm:ss between 2000 and 2099\n");
            return 2;
        }
    }
    // The start time is turned into the unit's clock encoding through its calendar fields.
    unit.clockStart = EncodeClockValue(ClockFieldsOf(start));
    // The password is taken as code points, and each one is mapped to its Windows-1251 byte; a
    // code point with no such byte is dropped.
    const QList<uint> typed = parser.value(QStringLiteral("password")).toUcs4();
    unit.password.clear();
    for (const uint c : typed)
        if (const std::optional<std::uint8_t> byte = Windows1251Byte(c))
            unit.password += static_cast<char>(*byte);
    // Both sizes are checked: four code points with one unmappable (such as "12中4") give three
    // bytes, so a wrong length and an unmappable character are both refused.
    if (typed.size() != 4 || unit.password.size() != 4) {
        std::fprintf(stderr,
                     "kelvra-sim: --password must be four characters of the Windows-1251 code "
                     "page\n");
        return 2;
    }

    // A period of 0 turns a fault off. The same fault set goes to every unit on the line below.
    Faults faults;
    faults.silentEvery = number("silent-every", 0, 1 << 30);
    faults.corruptCrcEvery = number("corrupt-crc-every", 0, 1 << 30);
    faults.exceptionEvery = number("exception-every", 0, 1 << 30);
    faults.exceptionCode = static_cast<std::uint8_t>(number("exception-code", 0, 255));
    faults.lateEvery = number("late-every", 0, 1 << 30);
    faults.lateBy = milliseconds{number("late-by", 0, 600000)};
    faults.lateBeyondSilenceEvery = number("late-beyond-silence-every", 0, 1 << 30);
    faults.lateBeyondSilenceBy = milliseconds{number("late-beyond-silence-by", 0, 600000)};
    faults.splitEvery = number("split-every", 0, 1 << 30);
    // At least one piece, since a split answer still has to be sent.
    faults.splitPieces = number("split-pieces", 1, 255);
    faults.splitGap = milliseconds{number("split-gap", 0, 60000)};
    faults.garbageEvery = number("garbage-every", 0, 1 << 30);
    faults.garbageBytes = number("garbage-bytes", 0, 255);
    faults.wrongByteCountEvery = number("wrong-byte-count-every", 0, 1 << 30);
    faults.shortByteCountEvery = number("short-byte-count-every", 0, 1 << 30);
    faults.otherAddressEvery = number("other-address-every", 0, 1 << 30);
    faults.cutEvery = number("cut-every", 0, 1 << 30);
    faults.cutBytes = number("cut-bytes", 0, 255);
    faults.byteCountCutEvery = number("byte-count-cut-every", 0, 1 << 30);
    faults.byteCountCut = number("byte-count-cut", 0, 255);
    faults.strayEvery = number("stray-every", 0, 1 << 30);
    faults.strayLead = milliseconds{number("stray-lead", 0, 60000)};
    faults.hostileEvery = number("hostile-every", 0, 1 << 30);
    faults.hostileMaxDelay = milliseconds{number("hostile-max-delay", 0, 60000)};
    // The value -1 means no register filter; for clamp-register it means no clamping.
    faults.onlyRegister = number("fault-register", -1, 65535);
    faults.clampRegister = number("clamp-register", -1, 65535);
    faults.clampLimit = static_cast<std::uint16_t>(number("clamp-limit", 0, 65535));
    faults.ignoreWrites = parser.isSet(QStringLiteral("ignore-writes"));

    SimTransport::Options options;
    options.device = parser.value(QStringLiteral("device")).toStdString();
    // The baud rate sets a real device and also the character time used by --pace.
    options.baud = number("baud", 1200, 115200);
    const QByteArray parity = parser.value(QStringLiteral("parity")).toUpper().toLatin1();
    // Upper-cased, with only the first character kept: "e" or "even" both give 'E', and an empty
    // value falls back to 'N'; other letters pass through unchecked here.
    options.parity = parity.isEmpty() ? 'N' : parity.at(0);
    options.turnaround = milliseconds{number("turnaround", 0, 60000)};
    options.pace = parser.isSet(QStringLiteral("pace"));
    // The link path is encoded in the local 8-bit encoding, as file names are; an empty value
    // means no link.
    options.linkPath = parser.value(QStringLiteral("link")).toLocal8Bit().toStdString();
    options.listen = parser.value(QStringLiteral("listen")).toStdString();
    options.listenAddress = parser.value(QStringLiteral("listen-address")).toStdString();

    // Each unit of the line its own address, cell count and model (seeded
    // apart, so the units' values differ).
    std::vector<UnitConfig> units;
    // Units differ only in address, cell count and seed: with seed 1 and addresses 1,2,5 the
    // models get seeds 1, 2 and 3.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        UnitConfig u = unit;
        u.address = static_cast<std::uint8_t>(addresses[i]);
        u.cells = cells.size() == 1 ? cells.front() : cells[i];
        u.seed = unit.seed + static_cast<std::uint32_t>(i);
        units.push_back(u);
    }
    SimTransport transport(units, options);
    const bool freeze = parser.isSet(QStringLiteral("freeze"));
    // Faults and freezing are set on each unit through the transport, after it is built and before
    // it starts, so every unit answers with the same fault periods.
    for (std::size_t i = 0; i < transport.unitCount(); ++i)
        transport.WithUnitAt(i, [&](SimulatedUnit& u) {
            u.SetFaults(faults);
            u.Freeze(freeze);
            return 0;
        });
    // With --verbose each exchange prints the request and then the answer; a silent reply prints
    // "(no answer)". The answer's pieces are joined, so split delays and gaps are not shown.
    if (parser.isSet(QStringLiteral("verbose")))
        transport.SetTrace([](const Bytes& request, const Reply& reply) {
            PrintHex("<-", request);
            if (reply.silent())
                std::fprintf(stderr, "-> (no answer)\n");
            else
                PrintHex("->", reply.bytes());
        });
    // A failed start prints the transport's own error text and exits with 1 before any path is
    // printed.
    if (!transport.Start()) {
        std::fprintf(stderr, "kelvra-sim: %s\n", transport.errorText().c_str());
        return 1;
    }

    // The path goes out only once the link exists, so whoever reads it can
    // connect at once by either name.
    std::printf("%s\n", transport.slavePath().c_str());
    // Flushed at once because stdout is fully buffered when it is a pipe, and the reader waits for
    // this first line.
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; the mask set at the start keeps either signal from
    // ending the process before this call takes it. Which signal came is not used.
    sigwait(&stopSignals, &received);
    transport.Stop();  // removes the link
    return 0;
}
