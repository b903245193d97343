/*
 * Keeps each row's cell texts packed in one UTF-16 block from the text arena, and reads or changes
 * a cell by walking that block's entries. setCell overwrites a text of equal length in place and
 * grows the block in place when it is the arena's newest. Otherwise it copies the block elsewhere
 * and counts the old units as garbage, which maybeCompact later reclaims by moving every block.
 * Row records sit in a deque, with a vector of pointers giving present order.
 */
#include "platform/VirtualTreeStore.h"

#include "platform/VirtualStringTree.h"

#include <cstring>

namespace {

constexpr int kEntryHeader = 3; // index, length low, length high

quint32 entryLength(const char16_t *entry)
{
    // The length is split over two units, so entry[1] = 5 and entry[2] = 1 give 65541.
    return quint32(entry[1]) | (quint32(entry[2]) << 16);
}

void writeEntry(char16_t *at, int column, QStringView text)
{
    const quint32 len = quint32(text.size());
    at[0] = char16_t(column);
    at[1] = char16_t(len & 0xFFFFu);
    at[2] = char16_t(len >> 16);
    if (len)
        std::memcpy(at + kEntryHeader, text.utf16(), len * sizeof(char16_t));
}

} // namespace

QStringView GridStore::cell(const VirtualNode *node, int column) const
{
    if (!node || !node->blob || column < 0 || column >= VirtualStringTree::CellCount)
        return {};
    // Entries follow the count unit in the order they were written, not by column, so reaching one
    // means skipping three header units plus the length of each earlier entry.
    const char16_t *p = node->blob + 1;
    const int n = node->blob[0];
    for (int k = 0; k < n; ++k) {
        const quint32 len = entryLength(p);
        if (p[0] == column)
            return QStringView(p + kEntryHeader, qsizetype(len));
        p += kEntryHeader + len;
    }
    return {};
}

void GridStore::setCell(VirtualNode *node, int column, QStringView text)
{
    if (!node || column < 0 || column >= VirtualStringTree::CellCount)
        return;
    const size_t len = size_t(text.size());
    char16_t *b = node->blob;
    char16_t *found = nullptr;
    quint32 foundLen = 0;
    if (b) {
        char16_t *p = b + 1;
        const int n = b[0];
        for (int k = 0; k < n; ++k) {
            const quint32 l = entryLength(p);
            if (p[0] == column) {
                found = p;
                foundLen = l;
                break;
            }
            p += kEntryHeader + l;
        }
    }
    // At the same length the layout is unchanged, so the units are overwritten with no allocation.
    if (found && foundLen == len) {
        if (len)
            std::memcpy(found + kEntryHeader, text.utf16(), len * sizeof(char16_t));
        return;
    }
    if (!found) {
        if (len == 0)
            return; // an empty cell is an absent one
        const size_t add = kEntryHeader + len;
        if (!b) {
            char16_t *nb = arena.allocate(1 + add);
            nb[0] = 1;
            writeEntry(nb + 1, column, text);
            node->blob = nb;
            node->blobLen = quint32(1 + add);
            return;
        }
        // This succeeds during a fill, when this row's block is the newest in the last chunk; a
        // block that is not the newest fails here and is copied below.
        if (arena.extend(b, node->blobLen, node->blobLen + add)) {
            writeEntry(b + node->blobLen, column, text);
            b[0] = char16_t(b[0] + 1);
            node->blobLen += quint32(add);
            return;
        }
        char16_t *nb = arena.allocate(node->blobLen + add);
        std::memcpy(nb, b, node->blobLen * sizeof(char16_t));
        writeEntry(nb + node->blobLen, column, text);
        nb[0] = char16_t(nb[0] + 1);
        // This only counts the old units as garbage; their memory stays until compaction or
        // clear().
        arena.release(node->blobLen);
        node->blob = nb;
        node->blobLen += quint32(add);
        maybeCompact();
        return;
    }
    // Replaced by a text of another length: rebuild the block without the old entry.
    const size_t oldEntry = kEntryHeader + foundLen;
    // With two entries of lengths 2 and 1, blobLen is 1 + 5 + 4 = 10; clearing the first gives
    // keep 5, newLen 5 and count 1.
    const size_t keep = node->blobLen - oldEntry;
    const size_t newLen = keep + (len ? kEntryHeader + len : 0);
    const int count = b[0] - 1 + (len ? 1 : 0);
    if (count == 0) {
        arena.release(node->blobLen);
        node->blob = nullptr;
        node->blobLen = 0;
        maybeCompact();
        return;
    }
    char16_t *nb = arena.allocate(newLen);
    const size_t before = size_t(found - b);
    std::memcpy(nb, b, before * sizeof(char16_t));
    // The units before and after the old entry are joined, and a non-empty new text goes last, so
    // entry order changes.
    std::memcpy(nb + before, found + oldEntry, (node->blobLen - before - oldEntry) * sizeof(char16_t));
    if (len)
        writeEntry(nb + keep, column, text);
    nb[0] = char16_t(count);
    arena.release(node->blobLen);
    node->blob = nb;
    node->blobLen = quint32(newLen);
    maybeCompact();
}

void GridStore::addRows(int count)
{
    // Grows by half at least: rows added in steps would otherwise copy the list at every step.
    if (rows.capacity() < rows.size() + size_t(count))
        rows.reserve(std::max(rows.size() + size_t(count), rows.capacity() + rows.capacity() / 2));
    for (int i = 0; i < count; ++i) {
        // A deque keeps earlier records at their addresses, so pointers in rows and handles
        // already given out stay valid as rows are added.
        nodes.emplace_back();
        VirtualNode *n = &nodes.back();
        n->row = int(rows.size());
        rows.push_back(n);
    }
}

void GridStore::clear()
{
    rows.clear();
    rows.shrink_to_fit();
    nodes.clear();
    nodes.shrink_to_fit();
    arena.clear();
}

qint64 GridStore::bytes() const
{
    // The deque's own bookkeeping is not counted, while the arena counts whole chunks, free and
    // garbage units included.
    return qint64(nodes.size() * sizeof(VirtualNode) + rows.capacity() * sizeof(VirtualNode *))
        + arena.bytes();
}

// Rewrites in the back and forth pattern of a percentage pass leave whole old blocks behind;
// once the garbage outweighs the live texts, copy the live blocks into fresh chunks.
void GridStore::maybeCompact()
{
    // Compacts only when there are at least 1 Mi units (2 MiB) of garbage that also outweigh the
    // live text: 1.5 Mi of garbage beside 1 Mi live compacts, but beside 2 Mi live it does not.
    if (arena.garbage() < (size_t(1) << 20) || arena.garbage() < arena.live())
        return;
    TextArena fresh;
    for (VirtualNode &n : nodes) {
        if (!n.blob)
            continue;
        char16_t *nb = fresh.allocate(n.blobLen);
        std::memcpy(nb, n.blob, n.blobLen * sizeof(char16_t));
        n.blob = nb;
    }
    // The old chunks are freed here, together with any text views that were taken from them.
    arena = std::move(fresh);
}
