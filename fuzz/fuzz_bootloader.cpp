// The bootloader client's answer checks, block decoders and packet loop with
// any bytes. Input: a command selector, then answers for the checks and the
// decoders, then a stream of answers and silences fed to the write loop of an
// image whose size the input gives.

#include "bootloader/BootloaderProtocol.h"
#include "fuzz/FuzzInput.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static constexpr BootCommand kCommands[] = {BootCommand::Init, BootCommand::Read,
                                                BootCommand::Erase, BootCommand::Write,
                                                BootCommand::Restart};
    const BootCommand command = kCommands[in.Byte() % 5];

    // One answer, exactly sized so that a read past it is caught.
    const std::vector<std::uint8_t> answer = in.Bytes(in.Byte());
    const BootAnswer a = CheckBootAnswer(command, answer.data(), answer.size());
    if (answer.empty())
        KELVRA_FUZZ_CHECK(a.outcome == BootOutcome::NoAnswer);
    if (a.outcome == BootOutcome::Answer)
        KELVRA_FUZZ_CHECK(answer.size() >= 2 && answer[1] == static_cast<std::uint8_t>(command));
    if (a.outcome == BootOutcome::Exception)
        KELVRA_FUZZ_CHECK(answer.size() >= 2 && (answer[1] & 0x80));

    // The decoders take any length of data bytes.
    const BootloaderRegisters r = DecodeBootloaderRegisters(answer.data(), answer.size());
    KELVRA_FUZZ_CHECK(BootloaderRegisterLines(r).size() == 9);
    KELVRA_FUZZ_CHECK(AppDataLines(answer.data(), answer.size()).size() == 5);

    // The write loop: every packet follows the one before it, a packet is
    // tried at most three times, and the loop ends.
    const std::uint64_t imageSize = in.Word() * 8u + in.Byte();
    BootWriteLoop loop(imageSize);
    std::uint64_t lastNumber = 0, sent = 0;
    int triesOfThis = 0;
    bool first = true;
    while (auto packet = loop.Next()) {
        KELVRA_FUZZ_CHECK(++sent <= 3 * loop.packets());
        if (!first && !packet->resend) {
            KELVRA_FUZZ_CHECK(packet->number == lastNumber + 1);
            triesOfThis = 0;
        }
        KELVRA_FUZZ_CHECK(++triesOfThis <= BootWriteLoop::kTries);
        KELVRA_FUZZ_CHECK(packet->flashAddress == AppFlashBase + packet->number * BootPacketSize);
        KELVRA_FUZZ_CHECK(packet->length <= BootPacketSize);
        lastNumber = packet->number;
        first = false;
        // The answer: silence, a good answer for this packet, or raw bytes.
        const std::uint8_t how = in.Byte();
        std::vector<std::uint8_t> reply;
        if (how % 3 == 1) {
            reply = {0xEE, 0x21, static_cast<std::uint8_t>(packet->length), 0, 0};
        } else if (how % 3 == 2) {
            reply = in.Bytes(in.Byte() % 16);
        }
        const BootWriteLoop::Step step = loop.Feed(reply.data(), reply.size());
        KELVRA_FUZZ_CHECK(step.progress >= -1 && step.progress <= 100);
        if (in.empty() && !loop.finished())
            break;
    }
    return 0;
}
