#pragma once

#include <QStringView>
#include <QtGlobal>
#include <qnamespace.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

// The storage behind platform/VirtualStringTree: row records and their texts.

// A row record. Its cells live in one block of the tree's text arena:
// [cell count] then per written cell [index][length low][length high][UTF-16 units].
// Only written cells are stored, so a row of four short texts costs about a hundred bytes.
class VirtualNode
{
public:
    char16_t *blob = nullptr;
    quint32 blobLen = 0; // in UTF-16 units
    int row = 0;         // present position, kept current by every reorder
    quint8 check = Qt::Unchecked;
    bool hasCheckBox = false;
};

// Hands out blocks of UTF-16 units from large chunks. Rows written one after the other (as every
// fill writes them) grow their block in place at the end of the last chunk, so a fill costs no
// allocation per cell. A block that must move leaves garbage behind, reclaimed by compaction.
class TextArena
{
public:
    char16_t *allocate(std::size_t units)
    {
        if (m_chunks.empty() || m_chunks.back().size - m_chunks.back().used < units) {
            Chunk c;
            c.size = std::max(units, kChunkUnits);
            c.data = std::make_unique_for_overwrite<char16_t[]>(c.size);
            m_chunks.push_back(std::move(c));
        }
        Chunk &c = m_chunks.back();
        char16_t *p = c.data.get() + c.used;
        c.used += units;
        m_used += units;
        return p;
    }
    // Grows the most recent block in place when it ends where the last chunk's free space begins.
    bool extend(char16_t *block, std::size_t oldUnits, std::size_t newUnits)
    {
        if (m_chunks.empty())
            return false;
        Chunk &c = m_chunks.back();
        if (block + oldUnits != c.data.get() + c.used)
            return false;
        const std::size_t more = newUnits - oldUnits;
        if (c.size - c.used < more)
            return false;
        c.used += more;
        m_used += more;
        return true;
    }
    void release(std::size_t units) { m_garbage += units; }
    std::size_t garbage() const { return m_garbage; }
    std::size_t live() const { return m_used - m_garbage; }
    qint64 bytes() const
    {
        qint64 b = 0;
        for (const Chunk &c : m_chunks)
            b += qint64(c.size * sizeof(char16_t));
        return b;
    }
    void clear()
    {
        m_chunks.clear();
        m_used = m_garbage = 0;
    }

private:
    static constexpr std::size_t kChunkUnits = 256 * 1024;
    struct Chunk
    {
        std::unique_ptr<char16_t[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    std::vector<Chunk> m_chunks;
    std::size_t m_used = 0;
    std::size_t m_garbage = 0;
};

// The rows and their texts.
class GridStore
{
public:
    std::deque<VirtualNode> nodes;   // stable addresses; order of creation
    std::vector<VirtualNode *> rows; // present order
    TextArena arena;

    QStringView cell(const VirtualNode *node, int column) const;
    void setCell(VirtualNode *node, int column, QStringView text);
    void addRows(int count);
    void clear();
    qint64 bytes() const;

private:
    void maybeCompact();
};
