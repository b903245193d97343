// The grid's comparison of two cells against a plain reference: numbers (digits with at most one
// inner point, with or without a leading minus and a trailing percent sign, which does not scale
// them) compare by value rounded to a whole number, half to even, so two that lie 0.5 or less apart
// are equal; everything else compares as text with ASCII letters folded. A sort of a column keeps
// every cell, and orders texts as the comparison says.
#include "foundation/uVirtualTreeHelper.h"
#include "fuzz/FuzzSupport.h"

#include <QApplication>

#include <algorithm>

using fuzzsupport::check;
using fuzzsupport::shown;

namespace
{

bool referenceIsNumeric(const QString &t)
{
    if (t.isEmpty() || t.front() == u'.' || t.back() == u'.')
        return false;
    return t.count(u'.') <= 1 &&
           std::all_of(t.begin(), t.end(), [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

// The number as one string of digits scaled by 10^fractionDigits, without leading zeros.
std::string scaled(const QString &t, int fractionDigits)
{
    const qsizetype dot = t.indexOf(u'.');
    const QString whole = dot < 0 ? t : t.left(dot);
    QString fraction = dot < 0 ? QString() : t.mid(dot + 1);
    fraction = fraction.leftJustified(fractionDigits, u'0');
    std::string digits = (whole + fraction).toStdString();
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

int compareDigits(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

// a - b for a >= b, both without leading zeros.
std::string subtract(const std::string &a, const std::string &b)
{
    std::string out(a.size(), '0');
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0;
        out[out.size() - 1 - i] = char('0' + (d + 10) % 10);
    }
    const size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : out.substr(first);
}

int referenceCompareNumbers(const QString &a, const QString &b)
{
    const auto fractionOf = [](const QString &t) {
        const qsizetype dot = t.indexOf(u'.');
        return dot < 0 ? 0 : int(t.size() - dot - 1);
    };
    const int digits = std::max(fractionOf(a), fractionOf(b)) + 1;
    const std::string sa = scaled(a, digits);
    const std::string sb = scaled(b, digits);
    const int order = compareDigits(sa, sb);
    if (order == 0)
        return 0;
    const std::string diff = order > 0 ? subtract(sa, sb) : subtract(sb, sa);
    const std::string half = "5" + std::string(size_t(digits - 1), '0');
    return compareDigits(diff, half) > 0 ? order : 0;
}

// a + b, both without leading zeros.
std::string add(const std::string &a, const std::string &b)
{
    std::string out;
    int carry = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        const int d = (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
                      (i < b.size() ? b[b.size() - 1 - i] - '0' : 0) + carry;
        carry = d / 10;
        out.insert(out.begin(), char('0' + d % 10));
    }
    return out;
}

// A sort number: the numeric text without its sign and percent sign, and whether it is negative.
bool referenceSortNumber(const QString &t, QString &digits, bool &negative)
{
    negative = t.startsWith(u'-');
    digits = negative ? t.mid(1) : t;
    if (digits.endsWith(u'%'))
        digits.chop(1);
    return referenceIsNumeric(digits);
}

int referenceCompareSigned(const QString &a, bool na, const QString &b, bool nb)
{
    if (na == nb)
        return na ? -referenceCompareNumbers(a, b) : referenceCompareNumbers(a, b);
    // Opposite signs: a - b is -(|a| + |b|) or |a| + |b|.
    const auto fractionOf = [](const QString &t) {
        const qsizetype dot = t.indexOf(u'.');
        return dot < 0 ? 0 : int(t.size() - dot - 1);
    };
    const int digits = std::max(fractionOf(a), fractionOf(b)) + 1;
    const std::string sum = add(scaled(a, digits), scaled(b, digits));
    const std::string half = "5" + std::string(size_t(digits - 1), '0');
    if (compareDigits(sum, half) <= 0)
        return 0;
    return na ? -1 : 1;
}

int referenceCompareTexts(const QString &a, const QString &b)
{
    const auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = fold(a[i].unicode());
        const char16_t cb = fold(b[i].unicode());
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int reference(const QString &a, const QString &b)
{
    QString da, db;
    bool na = false, nb = false;
    if (referenceSortNumber(a, da, na) && referenceSortNumber(b, db, nb))
        return referenceCompareSigned(da, na, db, nb);
    return referenceCompareTexts(a, b);
}

bool isSortNumber(const QString &t)
{
    QString digits;
    bool negative = false;
    return referenceSortNumber(t, digits, negative);
}

// One application and one grid for the whole run: made once, never destroyed (the process ends
// without taking Qt down, which its exit handlers would do after the platform plugin has gone).
struct Grid {
    QApplication *app = nullptr;
    VirtualStringTree *tree = nullptr;
    TVirtualTreeAdapter *adapter = nullptr;
};

Grid &grid()
{
    static Grid g = [] {
        static int argc = 1;
        static char name[] = "fuzz_comparecells";
        static char *argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        Grid made;
        made.app = new QApplication(argc, argv);
        made.tree = new VirtualStringTree;
        made.adapter = new TVirtualTreeAdapter(made.tree, true);
        made.adapter->AddColumn(QStringLiteral("c"), 80, true);
        return made;
    }();
    return g;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    grid();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QList<QByteArray> parts = fuzzsupport::splitInput(data, size, 12);
    QStringList cells;
    for (const QByteArray &part : parts)
        cells << fuzzsupport::textOf(reinterpret_cast<const uint8_t *>(part.constData()),
                                     size_t(part.size()));
    const QString &a = cells[0];
    const QString &b = cells[1];

    check(TVirtualTreeAdapter::IsNumeric(a) == referenceIsNumeric(a),
          "IsNumeric: digits with at most one inner point", shown(a));
    const int ab = TVirtualTreeAdapter::CompareCells(a, b);
    const int ba = TVirtualTreeAdapter::CompareCells(b, a);
    check(ab >= -1 && ab <= 1, "the comparison answers -1, 0 or 1", shown(a) + u' ' + shown(b));
    check(ab == -ba, "swapping the cells swaps the answer", shown(a) + u' ' + shown(b));
    check(TVirtualTreeAdapter::CompareCells(a, a) == 0, "a cell equals itself", shown(a));
    const int expected = reference(a, b);
    check(ab == expected, "the comparison agrees with the reference",
          shown(a) + u' ' + shown(b) + QStringLiteral(" got %1 expected %2").arg(ab).arg(expected));

    // A header click's sort over the cells as one column: nothing lost or doubled, and when no cell
    // is a number (texts order totally) the column ends up in order.
    TVirtualTreeAdapter &adapter = *grid().adapter;
    adapter.Clear();
    adapter.AddRows(int(cells.size()));
    for (int r = 0; r < cells.size(); ++r)
        adapter.SetCell(0, r, cells[r]);
    const bool descending = size > 0 && (data[size - 1] & 1);
    adapter.SortRows(0, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QStringList sorted;
    for (int r = 0; r < adapter.RowCount(); ++r)
        sorted << adapter.GetCell(0, r);
    QStringList before = cells, after = sorted;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    check(before == after, "a sort keeps every cell",
          cells.join(u'|') + QStringLiteral(" -> ") + sorted.join(u'|'));
    if (std::none_of(cells.begin(), cells.end(), isSortNumber)) {
        for (qsizetype r = 1; r < sorted.size(); ++r) {
            const int order = reference(sorted[r - 1], sorted[r]);
            check(descending ? order >= 0 : order <= 0, "a sort of texts leaves them in order",
                  shown(sorted[r - 1]) + u' ' + shown(sorted[r]));
        }
    }
    return 0;
}
