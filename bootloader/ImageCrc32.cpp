/*
 * Computes the STM32 CRC-32 of firmware images and explains in words why an image file cannot be
 * used. Stm32Crc32 packs bytes into little-endian words and runs each through Stm32CrcStep.
 * ImageCrc32 streams the file and carries the register value from one block into the next.
 */
#include "bootloader/ImageCrc32.h"

#include <QFile>
#include <QFileInfo>
#include <array>

namespace kelvra {

std::uint32_t Stm32CrcStep(std::uint32_t crc, std::uint32_t word) {
    crc ^= word;
    // For each of the 32 bits the register shifts left, and the polynomial is XORed in when the
    // bit shifted out was set.
    for (int bit = 0; bit < 32; ++bit)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    return crc;
}

std::uint32_t Stm32Crc32(const std::uint8_t* bytes, std::size_t length, std::uint32_t crc) {
    std::size_t i = 0;
    // Testing i + 4 <= length, rather than i < length - 4, cannot wrap around for a length below
    // 4.
    for (; i + 4 <= length; i += 4)
        crc = Stm32CrcStep(crc, std::uint32_t{bytes[i]} | (std::uint32_t{bytes[i + 1]} << 8) |
                                    (std::uint32_t{bytes[i + 2]} << 16) |
                                    (std::uint32_t{bytes[i + 3]} << 24));
    // Example: with 6 bytes, bytes 0..3 make one word, then the tail word is b4 | b5 << 8 with
    // zero high bytes.
    if (i < length) {
        std::uint32_t word = 0;
        for (int shift = 0; i < length; ++i, shift += 8)
            word |= std::uint32_t{bytes[i]} << shift;
        crc = Stm32CrcStep(crc, word);
    }
    return crc;
}

std::optional<std::uint32_t> ImageCrc32(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Every block but the last is filled whole, a multiple of four bytes, so
    // only the last one can end in a partial word.
    std::array<std::uint8_t, 512> block{};
    std::uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        std::size_t filled = 0;
        // A read may return fewer bytes than asked for, so reading repeats until the block is full
        // or the file ends.
        while (filled < block.size()) {
            const qint64 n = file.read(reinterpret_cast<char*>(block.data() + filled),
                                       static_cast<qint64>(block.size() - filled));
            // A read error gives nothing rather than a CRC of part of the file.
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        // For a size that is a multiple of 512, the final pass has filled 0; the call returns crc
        // unchanged, and the loop ends.
        crc = Stm32Crc32(block.data(), filled, crc);
        if (filled < block.size())
            break;
    }
    return crc;
}

QString ImageFileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("Файл %1 не существует").arg(path);
    if (info.isDir())
        return QStringLiteral("%1 — папка, а не файл").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // When the open fails, missing read permission is told apart from other errors, which
        // carry Qt's error text.
        if (!info.isReadable())
            return QStringLiteral("Нет прав на чтение файла %1").arg(path);
        return QStringLiteral("Не удалось прочитать файл %1: %2").arg(path, file.errorString());
    }
    // An empty file is refused even though it opens.
    if (file.size() == 0)
        return QStringLiteral("Файл %1 пуст").arg(path);
    return QString();
}

}  // namespace kelvra
