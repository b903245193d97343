#pragma once

// The report forms of the benchmarks that run every report on the `bench` demo database: each
// form made, shown and given its conditions the way a user would, with the run button to click.

#include "ReportBench.h"
#include "foundation/StatHelper.h"
#include "reports/ufrmAllReaders.h"
#include "reports/ufrmBalance.h"
#include "reports/ufrmHadLoan.h"
#include "reports/ufrmLoanBookClass.h"
#include "reports/ufrmLoanDate.h"
#include "reports/ufrmLoanDepartment.h"
#include "reports/ufrmLoanDistribute.h"
#include "reports/ufrmLoanHistory.h"
#include "reports/ufrmLoanStation.h"
#include "reports/ufrmNeverLoan.h"
#include "reports/ufrmNowLoan.h"
#include "reports/ufrmTopBooks.h"
#include "reports/ufrmTopReaders.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QTimeEdit>

#include <memory>
#include <vector>

namespace reportbench
{

struct Report {
    QString name;
    std::unique_ptr<TReportForm> form;
    QPushButton *button = nullptr;
    // The SQL text of the run just made, as the form sent it.
    std::function<QString()> sql;
    // When the statement is rebuilt here rather than read from the form: grid cells 1 and 2 are
    // compared with the statement's first two columns, so that a drift of the copy shows.
    bool compareCells = false;
};

// The last whole year: the database's loans run up to today.
inline void setWholeYear(TReportForm &form)
{
    const int year = QDate::currentDate().year() - 1;
    form.deBeginDate->setDate(QDate(year, 1, 1));
    form.deEndDate->setDate(QDate(year, 12, 31));
    form.tpBeginTime->setTime(QTime(0, 0, 0));
    form.tpEndTime->setTime(QTime(23, 59, 59));
}

template <class Form> Report readerCount(const QString &name)
{
    auto form = std::make_unique<Exposed<Form>>();
    auto *f = form.get();
    Report report{name, nullptr, f->btnLoan, nullptr, true};
    report.sql = [f] { return f->SqlText(f->SqlLines()); };
    report.form = std::move(form);
    return report;
}

template <class Form> Report rankingReport(const QString &name)
{
    auto form = std::make_unique<Exposed<Form>>();
    auto *f = form.get();
    Report report{name, nullptr, f->btnTop, [f] {
                      return f->SqlText(f->SqlLines(f->QuotedStr(f->FBeginTime), f->QuotedStr(f->FEndTime)));
                  }};
    report.form = std::move(form);
    return report;
}

// Makes the form, shows it (its show handler fills its lists from the database) and sets its
// conditions the way a user would.
inline std::vector<Report> makeReports()
{
    std::vector<Report> reports;
    reports.push_back(readerCount<TfrmHadLoan>(QStringLiteral("TfrmHadLoan")));
    reports.push_back(readerCount<TfrmNeverLoan>(QStringLiteral("TfrmNeverLoan")));
    reports.push_back(readerCount<TfrmNowLoan>(QStringLiteral("TfrmNowLoan")));
    // Shown before the conditions are set: the show handler puts the default dates in.
    auto shown = [](TReportForm *form) {
        form->resize(1200, 800);
        form->show();
        QApplication::processEvents();
    };
    for (Report &report : reports)
        shown(report.form.get());

    auto add = [&](Report report) { reports.push_back(std::move(report)); };
    {
        auto form = std::make_unique<TfrmLoanDate>();
        shown(form.get());
        TfrmLoanDate *f = form.get();
        setWholeYear(*f);
        add({QStringLiteral("TfrmLoanDate"), std::move(form), f->btnLoan, [f] { return f->LastSqlText(); }});
    }
    {
        auto form = std::make_unique<TfrmLoanBookClass>();
        shown(form.get());
        TfrmLoanBookClass *f = form.get();
        setWholeYear(*f);
        add({QStringLiteral("TfrmLoanBookClass"), std::move(form), f->btnLoan,
             [f] { return f->LastSqlText(); }});
    }
    {
        auto form = std::make_unique<TfrmLoanStation>();
        shown(form.get());
        TfrmLoanStation *f = form.get();
        setWholeYear(*f);
        add({QStringLiteral("TfrmLoanStation"), std::move(form), f->btnLoan,
             [f] { return f->LastSqlText(); }});
    }
    {
        auto form = std::make_unique<TfrmLoanDepartment>();
        shown(form.get());
        TfrmLoanDepartment *f = form.get();
        setWholeYear(*f);
        f->btnSelectAll->click();
        add({QStringLiteral("TfrmLoanDepartment"), std::move(form), f->btnLoan,
             [f] { return f->LastSqlText(); }});
    }
    {
        auto form = std::make_unique<TfrmLoanDistribute>();
        shown(form.get());
        TfrmLoanDistribute *f = form.get();
        f->btnSelectAll->click();
        add({QStringLiteral("TfrmLoanDistribute"), std::move(form), f->btnStat, [f] {
                 return Exposed<TfrmLoanDistribute>::SqlText(
                     TfrmLoanDistribute::SqlLines(GetCheckedRanks(f->vstRank, f->FRankAdapter)));
             }});
    }
    {
        auto form = std::make_unique<Exposed<TfrmLoanHistory>>();
        shown(form.get());
        auto *f = form.get();
        setWholeYear(*f);
        add({QStringLiteral("TfrmLoanHistory"), std::move(form), f->btnLoan,
             [f] { return f->SqlText(TfrmLoanHistory::SqlLines(false, f->BeginBound(), f->EndBound())); }});
    }
    Report rankings[] = {rankingReport<TfrmTopReaders>(QStringLiteral("TfrmTopReaders")),
                         rankingReport<TfrmTopBooks>(QStringLiteral("TfrmTopBooks"))};
    for (Report &ranking : rankings) {
        shown(ranking.form.get());
        setWholeYear(*ranking.form);
        add(std::move(ranking));
    }
    // No list ticked: every reader, as a list with no tick does not filter.
    for (bool detail : {false, true}) {
        auto form = std::make_unique<Exposed<TfrmAllReaders>>();
        shown(form.get());
        auto *f = form.get();
        add({detail ? QStringLiteral("TfrmAllReaders-detail") : QStringLiteral("TfrmAllReaders-group"),
             std::move(form), detail ? f->btnDetail : f->btnStat, [f, detail] {
                 return f->SqlText(detail ? TfrmAllReaders::DetailSqlLines({}, {}, {})
                                          : TfrmAllReaders::GroupSqlLines({}, {}, {}));
             }});
    }
    {
        auto form = std::make_unique<Exposed<TfrmBalance>>();
        shown(form.get());
        auto *f = form.get();
        add({QStringLiteral("TfrmBalance"), std::move(form), f->btnAll,
             [] { return Exposed<TfrmBalance>::SqlText(TfrmBalance::SqlLines(std::nullopt)); }});
    }
    return reports;
}

// The reports that KOV_BENCH_REPORTS names (every report when it is unset).
inline std::vector<Report> selectedReports()
{
    const QStringList only =
        qEnvironmentVariable("KOV_BENCH_REPORTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<Report> reports = makeReports();
    if (!only.isEmpty())
        std::erase_if(reports, [&only](const Report &report) { return !only.contains(report.name); });
    return reports;
}

} // namespace reportbench
