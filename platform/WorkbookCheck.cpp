/*
 * Decides whether bytes form a complete Excel 97-2003 workbook, returning a message for the first
 * defect found or an empty string. CompoundFile must be opened first: open() checks the signature
 * and sector size and gathers the sector allocation table from the header and the chain of
 * extension sectors. read() then follows chains through that table. XlsWorkbookDefect reads the
 * folder, picks the root entry and the first Workbook or Book stream, and reads that stream from
 * ordinary or small sectors. It then walks the stream's records up to a final EOF.
 */
#include "platform/WorkbookCheck.h"

#include <QtEndian>

#include <limits>
#include <vector>

namespace
{

constexpr quint32 EndOfChain = 0xFFFFFFFE;
// FreeSector serves below as the start value for an entry that is not found.
constexpr quint32 FreeSector = 0xFFFFFFFF;

quint32 u32(const QByteArray &d, qsizetype at)
{
    return qFromLittleEndian<quint32>(d.constData() + at);
}

quint16 u16(const QByteArray &d, qsizetype at)
{
    return qFromLittleEndian<quint16>(d.constData() + at);
}

// A compound file (the container of .xls): 512-byte header, sectors, a sector allocation table.
class CompoundFile
{
public:
    explicit CompoundFile(const QByteArray &data) : m_data(data) {}

    QString open()
    {
        if (m_data.size() < 512 || !m_data.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1")))
            return QStringLiteral("不是Excel 97-2003工作簿（文件头不符）");
        const quint16 shift = u16(m_data, 0x1E);
        if (u16(m_data, 0x1C) != 0xFFFE || (shift != 9 && shift != 12))
            return QStringLiteral("工作簿文件头已损坏");
        // A shift of 9 gives 512-byte sectors, and a shift of 12 gives 4096.
        m_sector = qsizetype(1) << shift;
        const quint32 fatCount = u32(m_data, 0x2C);
        std::vector<quint32> fatSectors;
        // The header lists at most 109 table sectors; any more are listed in the chain of
        // extension sectors that is followed next.
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(u32(m_data, 0x4C + 4 * i));
        quint32 difat = u32(m_data, 0x44);
        for (quint32 n = u32(m_data, 0x48); n > 0 && fatSectors.size() < fatCount; --n) {
            if (!inFile(difat))
                return truncated();
            const qsizetype at = offset(difat);
            // The last four bytes of each extension sector link to the next one, so a 512-byte
            // sector yields 127 numbers.
            for (qsizetype i = 0; i + 4 < m_sector && fatSectors.size() < fatCount; i += 4)
                fatSectors.push_back(u32(m_data, at + i));
            difat = u32(m_data, at + m_sector - 4);
        }
        if (fatSectors.size() < fatCount)
            return truncated();
        for (const quint32 s : fatSectors) {
            if (!inFile(s))
                return truncated();
            for (qsizetype i = 0; i < m_sector; i += 4)
                m_fat.push_back(u32(m_data, offset(s) + i));
        }
        return QString();
    }

    // The bytes of the chain that starts at first, cut to size; empty and false when it leaves the file.
    bool read(quint32 first, qsizetype size, QByteArray *out) const
    {
        out->clear();
        quint32 s = first;
        size_t steps = 0;
        while (s != EndOfChain && out->size() < size) {
            // A chain can visit no more sectors than the table has entries, so taking more steps
            // means the chain loops.
            if (s >= m_fat.size() || !inFile(s) || ++steps > m_fat.size())
                return false;
            out->append(m_data.constData() + offset(s), m_sector);
            s = m_fat[s];
        }
        if (out->size() < size)
            return false;
        out->truncate(size);
        return true;
    }
    qsizetype sectorSize() const { return m_sector; }

    static QString truncated() { return QStringLiteral("工作簿不完整（文件被截断）"); }

private:
    // The header fills the first sector-sized slot, so with 512-byte sectors, sector 0 starts at
    // byte 512.
    qsizetype offset(quint32 s) const { return (qsizetype(s) + 1) * m_sector; }
    bool inFile(quint32 s) const { return s < EndOfChain - 16 && offset(s) + m_sector <= m_data.size(); }

    // This holds only a reference, so the CompoundFile must not outlive the bytes it was built on.
    const QByteArray &m_data;
    qsizetype m_sector = 512;
    std::vector<quint32> m_fat;
};

} // namespace

QString XlsWorkbookDefect(const QByteArray &data)
{
    CompoundFile file(data);
    if (const QString defect = file.open(); !defect.isEmpty())
        return defect;
    // The folder: 128-byte entries; its length is not recorded, so its chain is read to the end.
    QByteArray folder;
    // With that size, the read ends false once the chain stops or leaves the file, and keeps what
    // it appended, so only an empty folder counts as a defect.
    if (!file.read(u32(data, 0x30), std::numeric_limits<qsizetype>::max() / 2, &folder) && folder.isEmpty())
        return CompoundFile::truncated();
    quint32 start = FreeSector;
    qsizetype size = -1;
    quint32 rootStart = FreeSector;
    qsizetype rootSize = 0;
    for (qsizetype at = 0; at + 128 <= folder.size(); at += 128) {
        const int nameBytes = u16(folder, at + 0x40);
        const QString name =
            nameBytes >= 2 && nameBytes <= 64
                ? QString::fromUtf16(reinterpret_cast<const char16_t *>(folder.constData() + at),
                                     nameBytes / 2 - 1)
                : QString();
        // Type 5 is taken as the root entry and type 2 as a stream; the first stream named
        // Workbook or Book wins, because after it size is no longer negative.
        if (folder[at + 0x42] == 5) {
            rootStart = u32(folder, at + 0x74);
            rootSize = u32(folder, at + 0x78);
        } else if (folder[at + 0x42] == 2 && size < 0 &&
                   (name == QLatin1String("Workbook") || name == QLatin1String("Book"))) {
            start = u32(folder, at + 0x74);
            size = u32(folder, at + 0x78);
        }
    }
    if (size < 0)
        return QStringLiteral("工作簿中没有Workbook数据流");
    QByteArray stream;
    // A stream at least as large as the header value at 0x38 lives in ordinary sectors.
    if (size >= u32(data, 0x38)) {
        if (!file.read(start, size, &stream))
            return CompoundFile::truncated();
    } else {
        // A small stream lives in 64-byte sectors inside the root entry's stream, chained by the
        // small-sector table.
        QByteArray mini, miniFat;
        const qsizetype miniSector = qsizetype(1) << u16(data, 0x20);
        if (!file.read(rootStart, rootSize, &mini) ||
            !file.read(u32(data, 0x3C), qsizetype(u32(data, 0x40)) * file.sectorSize(), &miniFat))
            return CompoundFile::truncated();
        quint32 s = start;
        while (stream.size() < size) {
            // Each step needs its table entry and its small sector inside the data read, and a
            // stream grown past the whole small-sector data means the chain loops.
            if (qsizetype(s) * 4 + 4 > miniFat.size() || (qsizetype(s) + 1) * miniSector > mini.size() ||
                stream.size() > mini.size())
                return CompoundFile::truncated();
            stream.append(mini.constData() + qsizetype(s) * miniSector, miniSector);
            s = u32(miniFat, qsizetype(s) * 4);
        }
        stream.truncate(size);
    }
    // BIFF records: type, length, data. The stream opens with BOF and closes with EOF.
    if (stream.size() < 4 || u16(stream, 0) != 0x0809)
        return QStringLiteral("Workbook数据流不以BOF记录开始");
    qsizetype at = 0;
    quint16 last = 0;
    while (at + 4 <= stream.size()) {
        last = u16(stream, at);
        // Each record is a two-byte type and a two-byte length followed by its data, and an EOF
        // ends the walk only when nothing but zero bytes follows it.
        at += 4 + u16(stream, at + 2);
        // Padding after the last record is zero bytes.
        if (last == 0x000A && (at >= stream.size() || stream.mid(at).count('\0') == stream.size() - at))
            return QString();
    }
    // This is reached when the records run out without an EOF that is followed only by zeros.
    return QStringLiteral("Workbook数据流不完整（缺少EOF记录）");
}
