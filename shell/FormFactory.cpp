/*
 * Holds the navigation table, which pairs each navigation text with a caption and a factory that
 * makes its form. The table is one function-local vector built on first use. FormTable exposes it
 * read-only, FindForm looks up a row by exact text, and RegisterFormFactory replaces a row's
 * factory or appends a new row. StartupFormText names the row whose form is made at start-up.
 */
#include "shell/FormFactory.h"

#include "reports/ufrmAllReaders.h"
#include "reports/ufrmBalance.h"
#include "reports/ufrmBarcodeQueryBook.h"
#include "reports/ufrmHadLoan.h"
#include "reports/ufrmLoanBookClass.h"
#include "reports/ufrmLoanDate.h"
#include "reports/ufrmLoanDepartment.h"
#include "reports/ufrmLoanDistribute.h"
#include "reports/ufrmLoanHistory.h"
#include "reports/ufrmLoanStation.h"
#include "reports/ufrmNeverLoan.h"
#include "reports/ufrmNoCollection.h"
#include "reports/ufrmNowLoan.h"
#include "reports/ufrmTopBooks.h"
#include "reports/ufrmTopReaders.h"
#include "shell/ufrmKovServer.h"

#include <QWidget>

namespace
{

std::vector<FormEntry> &table()
{
    // Initialized once, on the first call, and shared by every function below, so rows changed
    // through RegisterFormFactory are seen by FormTable and FindForm.
    static std::vector<FormEntry> entries = {
        {QStringLiteral("按部门分类"), QStringLiteral("按部门分类"), MakeForm<TfrmLoanDepartment>},
        {QStringLiteral("按中图法分类"), QStringLiteral("按中图法分类"), MakeForm<TfrmLoanBookClass>},
        {QStringLiteral("按借还日期分类"), QStringLiteral("按借还日期分类"), MakeForm<TfrmLoanDate>},
        {QStringLiteral("按借还站点分类"), QStringLiteral("按借还站点分类"), MakeForm<TfrmLoanStation>},
        {QStringLiteral("借阅数量分布"), QStringLiteral("借阅数量分布(未还图书)"), MakeForm<TfrmLoanDistribute>},
        {QStringLiteral("全部读者统计"), QStringLiteral("全部读者人数统计"), MakeForm<TfrmAllReaders>},
        {QStringLiteral("已经借阅过的读者"), QStringLiteral("已经借阅过的读者"), MakeForm<TfrmHadLoan>},
        {QStringLiteral("从未借阅过的读者"), QStringLiteral("从未借阅过的读者"), MakeForm<TfrmNeverLoan>},
        {QStringLiteral("当前有借阅的读者"), QStringLiteral("当前有借阅的读者"), MakeForm<TfrmNowLoan>},
        {QStringLiteral("读者借阅排行榜"), QStringLiteral("读者借阅排行榜"), MakeForm<TfrmTopReaders>},
        {QStringLiteral("热门图书排行榜"), QStringLiteral("热门图书排行榜"), MakeForm<TfrmTopBooks>},
        {QStringLiteral("欠款查询"), QStringLiteral("欠款查询"), MakeForm<TfrmBalance>},
        {QStringLiteral("借还历史记录"), QStringLiteral("借还历史记录"), MakeForm<TfrmLoanHistory>},
        {QStringLiteral("数据库设置"), QStringLiteral("设置数据库连接"), MakeForm<TfrmKovServer>},
        {QStringLiteral("查询Excel中未馆藏图书"), QStringLiteral("查询Excel中未馆藏图书"), MakeForm<TfrmNoCollection>},
        {QStringLiteral("由登录号查询图书信息"), QStringLiteral("由登录号查询图书信息"), MakeForm<TfrmBarcodeQueryBook>},
    };
    return entries;
}

} // namespace

const std::vector<FormEntry> &FormTable()
{
    return table();
}

const FormEntry *FindForm(const QString &text)
{
    for (const FormEntry &entry : table()) {
        // The comparison is exact and case-sensitive; with duplicate texts the first row wins.
        if (entry.text == text)
            return &entry;
    }
    return nullptr;
}

void RegisterFormFactory(const QString &text, FormFactory factory, const QString &caption)
{
    for (FormEntry &entry : table()) {
        // An existing row keeps its caption; the caption argument is used only for a new row.
        if (entry.text == text) {
            entry.create = std::move(factory);
            return;
        }
    }
    // Appending may reallocate the vector, which invalidates earlier FindForm pointers; an empty
    // caption falls back to the text.
    table().push_back({text, caption.isEmpty() ? text : caption, std::move(factory)});
}

QString StartupFormText()
{
    return QStringLiteral("已经借阅过的读者");
}
