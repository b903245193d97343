#include "shell/FormFactory.h"

#include "shell/ufrmKovServer.h"

#include <QWidget>

namespace {

std::vector<FormEntry> &table()
{
    // Plugging a form in: its include above and its MakeForm in the third column.
    static std::vector<FormEntry> entries = {
        {QStringLiteral("按部门分类"), QStringLiteral("按部门分类"), {}},
        {QStringLiteral("按中图法分类"), QStringLiteral("按中图法分类"), {}},
        {QStringLiteral("按借还日期分类"), QStringLiteral("按借还日期分类"), {}},
        {QStringLiteral("按借还站点分类"), QStringLiteral("按借还站点分类"), {}},
        {QStringLiteral("借阅数量分布"), QStringLiteral("借阅数量分布(未还图书)"), {}},
        {QStringLiteral("全部读者统计"), QStringLiteral("全部读者人数统计"), {}},
        {QStringLiteral("已经借阅过的读者"), QStringLiteral("已经借阅过的读者"), {}},
        {QStringLiteral("从未借阅过的读者"), QStringLiteral("从未借阅过的读者"), {}},
        {QStringLiteral("当前有借阅的读者"), QStringLiteral("当前有借阅的读者"), {}},
        {QStringLiteral("读者借阅排行榜"), QStringLiteral("读者借阅排行榜"), {}},
        {QStringLiteral("热门图书排行榜"), QStringLiteral("热门图书排行榜"), {}},
        {QStringLiteral("欠款查询"), QStringLiteral("欠款查询"), {}},
        {QStringLiteral("借还历史记录"), QStringLiteral("借还历史记录"), {}},
        {QStringLiteral("数据库设置"), QStringLiteral("设置数据库连接"), MakeForm<TfrmKovServer>},
        {QStringLiteral("查询Excel中未馆藏图书"), QStringLiteral("查询Excel中未馆藏图书"), {}},
        {QStringLiteral("由登录号查询图书信息"), QStringLiteral("由登录号查询图书信息"), {}},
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
        if (entry.text == text)
            return &entry;
    }
    return nullptr;
}

void RegisterFormFactory(const QString &text, FormFactory factory, const QString &caption)
{
    for (FormEntry &entry : table()) {
        if (entry.text == text) {
            entry.create = std::move(factory);
            return;
        }
    }
    table().push_back({text, caption.isEmpty() ? text : caption, std::move(factory)});
}

QString StartupFormText()
{
    return QStringLiteral("已经借阅过的读者");
}
