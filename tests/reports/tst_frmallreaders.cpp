/*
 * Tests the all-readers report form against a seven-reader fixture that init loads before every
 * test. Showing the form fills the reader-type, department and card-status tick lists. The static
 * GroupSqlLines and DetailSqlLines builders turn comma-separated ticked codes into SQL lines, and
 * they are compared exactly. The group and detail buttons run those statements and replace the
 * grid's column set, rows and total title. Each test compares DefaultErrorCount with the count
 * init took, to show that a run reported no error. Failure tests remove the configuration and arm
 * a message-box press first, so the error dialog is answered and does not block.
 */
#include "foundation/StatHelper.h"
#include "platform/EventGuard.h"
#include "reports/ufrmAllReaders.h"
#include "tests/reports/FormTestUtil.h"
#include "tests/support/ReportTestUtil.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Departments 1 and 3 share a name; reader 4 has no card number, reader 6 no department row,
// reader 7 no reader-type row; reader 3's status is outside the card-status table.
static const char *const Fixture = R"SQL(
insert into C_PatronRank (Rank, DispName) values (1, '本科生'), (2, '研究生'), (3, '教师');
insert into C_PatronOrg (Org, DispName, FullName) values (1, '文学院', '文学院'), (2, '理学院', '理学院'), (3, '文学院', '文学院分院');
insert into C_Patron (Id, CardNo, PName, Org, Rank, Status, pBalance, Phone, CellPhone, Email, Expire) values
  (1, '0001', '张三', 1, 1, 0, -12.5, '123', '138', 'a@x.cn', '2016-06-30 00:00:00'),
  (2, '0002', '李四', 1, 2, 10, NULL, NULL, NULL, NULL, NULL),
  (3, '0003', '王五', 2, 1, 3, 20, NULL, NULL, NULL, '2017-01-01 08:30:00'),
  (4, NULL, '赵六', 2, 1, 0, 0, NULL, NULL, NULL, NULL),
  (5, '0005', '钱七', 3, 3, 98, -0.25, NULL, NULL, NULL, NULL),
  (6, '0006', '孙八', 9, 1, 0, 0, NULL, NULL, NULL, NULL),
  (7, '0007', '周九', 1, 5, 0, 0, NULL, NULL, NULL, NULL);
)SQL";

// Each private slot is a test case run by QTest; init and cleanup wrap every one of them,
// including each row of a _data table.
class TestFrmAllReaders : public QObject
{
    Q_OBJECT

private:
    // Owns the fixture database and configuration for one test; removeConfig on it makes the next
    // database access fail, which the failure tests use.
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    // Error count taken once the fixture is ready; a run that reported nothing leaves
    // DefaultErrorCount equal to it.
    int m_errorsBefore = 0;

    // Returns the form already shown, and showing is what fills the three tick lists, so tests can
    // tick codes right away.
    static std::unique_ptr<TfrmAllReaders> makeForm() { return testsupport::shownForm<TfrmAllReaders>(); }
    static void tick(VirtualStringTree *list, const QStringList &codes) { testsupport::tickCodes(list, codes); }
    // Returns each grid row as its cells joined by '|'; starting at column 1 drops the position
    // cell, which the detail test needs because it reorders rows within a department before
    // comparing.
    static QStringList rows(TfrmAllReaders &form, bool withPosition = true)
    {
        return testsupport::gridRows(form, -1, withPosition ? 0 : 1);
    }

private slots:
    void init()
    {
        m_env = testsupport::preparedEnvironment(Fixture);
        m_errorsBefore = DefaultErrorCount();
    }
    void cleanup() { m_env.reset(); }

    void showFillsTheThreeLists()
    {
        auto form = makeForm();
        QCOMPARE(form->objectName(), QStringLiteral("TfrmAllReaders"));
        QCOMPARE(form->windowTitle(), QStringLiteral("全部读者人数统计"));
        QCOMPARE(form->btnStat->text(), QStringLiteral("分组统计"));
        QCOMPARE(form->btnDetail->text(), QStringLiteral("读者详细"));
        QCOMPARE(form->gb1->title(), QStringLiteral("读者类型（一个都不选表示忽略此条件）"));
        QCOMPARE(form->gb2->title(), QStringLiteral("部门院系（一个都不选表示忽略此条件）"));
        QCOMPARE(form->gb3->title(), QStringLiteral("证号状态（一个都不选表示忽略此条件）"));
        // Each list has its own select-all, invert and cancel buttons, found by object name plus
        // the list's suffix, so renaming a button breaks these lookups and the tick-button tests.
        for (const char *suffix : {"Rank", "Org", "Status"}) {
            QVERIFY(form->findChild<QPushButton *>(QStringLiteral("btnSelectAll") + suffix));
            QVERIFY(form->findChild<QPushButton *>(QStringLiteral("btnInvertSelect") + suffix));
            QVERIFY(form->findChild<QPushButton *>(QStringLiteral("btnCancelSelectAll") + suffix));
        }
        // Rank and department counts match the three rows each in the fixture; the 22 status rows
        // come from the card-status table, not from the fixture.
        QCOMPARE(form->vstRank->rowCount(), 3);
        QCOMPARE(form->vstOrg->rowCount(), 3);
        QCOMPARE(form->vstStatus->rowCount(), 22);
        QCOMPARE(form->vstRank->columnCaption(2), QStringLiteral("名称"));
        QCOMPARE(form->vstOrg->columnCaption(2), QStringLiteral("名称"));
        QCOMPARE(form->vstStatus->columnCaption(2), QStringLiteral("状态"));
        QCOMPARE(form->vstStatus->columnWidth(2), 220);
        // No column set until the first run.
        QCOMPARE(form->vst1->columnCount(), 1);
        QCOMPARE(form->vst1->columnCaption(0), QString());
    }

    void failedFillLeavesTheLaterListsEmpty()
    {
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        // Armed before the form is made, because the failing fill happens while the form is shown
        // and its error box would otherwise wait for input.
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        auto form = makeForm();
        // QTRY_COMPARE spins the event loop until the one new error is counted or the timeout
        // passes.
        QTRY_COMPARE(DefaultErrorCount(), errors + 1);
        // The first failure stops the fill, so neither the failing list nor the ones after it get
        // rows.
        QCOMPARE(form->vstRank->rowCount(), 0);
        QCOMPARE(form->vstOrg->rowCount(), 0);
        QCOMPARE(form->vstStatus->rowCount(), 0);
        QVERIFY(form->btnStat->isEnabled() && form->btnDetail->isEnabled());
    }

    // Each row gives the rank, department and status code strings and the condition lines expected
    // between the fixed head and tail. A blank string counts as no tick, and NoUsableCode becomes
    // ' and 1 = 0', a condition no reader meets. The double space in the department and status
    // lines matters because the comparison is exact.
    void groupStatementAddsOnlyTickedConditions_data()
    {
        QTest::addColumn<QString>("ranks");
        QTest::addColumn<QString>("orgs");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("conditions");
        QTest::newRow("none") << ""
                              << ""
                              << "" << QStringList{};
        QTest::newRow("one") << ""
                             << "2"
                             << "" << QStringList{" and  po.Org in (2)"};
        QTest::newRow("blank text adds nothing") << " "
                                                 << ""
                                                 << "" << QStringList{};
        QTest::newRow("ticked without a usable code")
            << "" << TfrmAllReaders::NoUsableCode << "" << QStringList{" and 1 = 0"};
        QTest::newRow("all") << "1,2"
                             << "3"
                             << "0,10"
                             << QStringList{" and p.Rank in (1,2)", " and  po.Org in (3)",
                                            " and  p.Status in (0,10)"};
    }
    // The expected list is the three head lines, then the conditions in rank, department, status
    // order, then the group-by and order-by lines; GroupSqlLines is static, so no database is
    // involved.
    void groupStatementAddsOnlyTickedConditions()
    {
        QFETCH(QString, ranks);
        QFETCH(QString, orgs);
        QFETCH(QString, status);
        QFETCH(QStringList, conditions);
        const QStringList expected =
            QStringList{" select po.Org, po.DispName, count(p.CardNo) as Total ",
                        " from C_Patron p, C_PatronOrg po ", " where p.Org = po.Org  "} +
            conditions + QStringList{" group by po.Org, po.DispName ", " order by po.Org asc "};
        QCOMPARE(TfrmAllReaders::GroupSqlLines(ranks, orgs, status), expected);
    }

    void detailStatementCarriesTheStatusCase()
    {
        // The detail builder pads its condition lines differently from the group builder and also
        // joins C_PatronRank, so a reader without a type row cannot appear.
        const QStringList lines = TfrmAllReaders::DetailSqlLines("1", "2,3", "64");
        const QStringList expected{" select  ",
                                   " IsNull(p.CardNo,    ' ') as CardNo, ",
                                   " IsNull(p.PName,     ' ') as PName, ",
                                   " IsNull(p.pBalance,  0)     as pBalance, ",
                                   " IsNull(p.Phone,     ' ') as Phone, ",
                                   " IsNull(p.CellPhone, ' ') as CellPhone, ",
                                   " IsNull(p.Email,     ' ') as Email, ",
                                   " IsNull(p.Expire,    ' ') as Expire, ",
                                   " IsNull(po.DispName, ' ') as OrgDispName, ",
                                   " IsNull(pr.DispName, ' ') as RankDispName, ",
                                   QStringLiteral(" Status =") + GetStatusCaseSQL(),
                                   " from  C_Patron p, C_PatronOrg po, C_PatronRank pr ",
                                   " where p.Org = po.Org and p.Rank = pr.Rank  ",
                                   " and p.Rank   in (1)",
                                   " and po.Org   in (2,3)",
                                   " and p.Status in (64)",
                                   " order by po.Org asc "};
        QCOMPARE(lines, expected);
        // Index 10 is the status line: the CASE text from GetStatusCaseSQL follows ' Status =' and
        // separates its branches with CRLF.
        QVERIFY(lines[10].startsWith(" Status = case \r\n when Status = 0 then   '正常'\r\n"));
        // With nothing ticked the three condition lines are left out: 17 - 3 = 14.
        QCOMPARE(TfrmAllReaders::DetailSqlLines("", "", "").size(), 14);
    }

    // Worked with nothing ticked: department 1 holds readers 1, 2 and 7, and 7 counts because the
    // group statement does not join reader types. Department 2 holds readers 3 and 4, but
    // count(p.CardNo) skips reader 4's NULL. Department 3 holds reader 5, and reader 6 has no
    // department row. That gives 3 of 5, or 60.00%. The zero-sum row picks only reader 4, so
    // department 2 is listed with 0 and 0.00%.
    void groupCountGivesOneRowPerDepartment_data()
    {
        QTest::addColumn<QStringList>("ranks");
        QTest::addColumn<QStringList>("orgs");
        QTest::addColumn<QStringList>("status");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("summary");
        // No tick counts every reader with a department and a card number, whatever the type;
        // two departments sharing a name stay two rows.
        QTest::newRow("none ticked") << QStringList{} << QStringList{} << QStringList{}
                                     << QStringList{"1|1|文学院|3|60.00%", "2|2|理学院|1|20.00%",
                                                    "3|3|文学院|1|20.00%"}
                                     << "统计结果 - 读者总数: 5";
        // Type 1 keeps readers 1 and 3; reader 4 adds a zero count to department 2 and reader 6
        // has no department, so the total is 2.
        QTest::newRow("one type ticked")
            << QStringList{"1"} << QStringList{} << QStringList{}
            << QStringList{"1|1|文学院|1|50.00%", "2|2|理学院|1|50.00%"} << "统计结果 - 读者总数: 2";
        // Ticking all three types removes reader 7, whose type 5 is not among them, so department
        // 1 falls to 2 of 4.
        QTest::newRow("every type ticked")
            << QStringList{"1", "2", "3"} << QStringList{} << QStringList{}
            << QStringList{"1|1|文学院|2|50.00%", "2|2|理学院|1|25.00%", "3|3|文学院|1|25.00%"}
            << "统计结果 - 读者总数: 4";
        QTest::newRow("one status ticked") << QStringList{} << QStringList{} << QStringList{"10"}
                                           << QStringList{"1|1|文学院|1|100.00%"} << "统计结果 - 读者总数: 1";
        // Only a reader without a card number matches: a count of 0 and no division by zero.
        QTest::newRow("zero sum") << QStringList{} << QStringList{"2"} << QStringList{"0"}
                                  << QStringList{"1|2|理学院|0|0.00%"} << "统计结果 - 读者总数: 0";
        // Type 3 belongs only to reader 5, who is in department 3, so ticking department 1 leaves
        // no row at all, unlike the zero-count row.
        QTest::newRow("nothing matches") << QStringList{"3"} << QStringList{"1"} << QStringList{}
                                         << QStringList{} << "统计结果 - 读者总数: 0";
    }
    // Ticks the codes in all three lists and runs the group statement. It then checks the
    // five-column set, the rows with their position numbers, the total in the result title, and
    // that both buttons are usable again.
    void groupCountGivesOneRowPerDepartment()
    {
        QFETCH(QStringList, ranks);
        QFETCH(QStringList, orgs);
        QFETCH(QStringList, status);
        QFETCH(QStringList, expected);
        QFETCH(QString, summary);
        auto form = makeForm();
        tick(form->vstRank, ranks);
        tick(form->vstOrg, orgs);
        tick(form->vstStatus, status);
        form->btnStat->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->vst1->columnCount(), 5);
        const QStringList captions{"序号", "部门编号", "部门院系", "读者人数", "百分比"};
        const QList<int> widths{100, 100, 500, 100, 100};
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(form->vst1->columnCaption(c), captions[c]);
            QCOMPARE(form->vst1->columnWidth(c), widths[c]);
        }
        QCOMPARE(rows(*form), expected);
        QCOMPARE(form->gbResult->title(), summary);
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件"));
        QVERIFY(form->btnStat->isEnabled() && form->btnDetail->isEnabled());
    }

    // With nothing ticked, the detail run joins departments and reader types, so readers 6 and 7
    // drop out and readers 1 to 5 remain. They are ordered by department code: two in department
    // 1, two in department 2, then reader 5 in department 3, which shares department 1's name.
    void detailListsEveryReaderWithBothDepartmentAndType()
    {
        auto form = makeForm();
        form->btnDetail->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        const QStringList captions{"序号", "部门院系", "图书证号", "姓名",     "电话",    "手机",
                                   "邮箱", "余额",     "读者类型", "证号状态", "失效日期"};
        QCOMPARE(form->vst1->columnCount(), 11);
        for (int c = 0; c < 11; ++c) {
            QCOMPARE(form->vst1->columnCaption(c), captions[c]);
            QCOMPARE(form->vst1->columnWidth(c), 100);
        }
        // Ordered by department; readers of one department in the server's order.
        QStringList got = rows(*form, false);
        QCOMPARE(got.size(), 5);
        // Checks the department grouping before the sort below hides the order the grid had.
        QVERIFY(got[0].startsWith("文学院|000") && got[1].startsWith("文学院|000"));
        QVERIFY(got[2].startsWith("理学院|") && got[3].startsWith("理学院|"));
        // Only order within a department is left to the server, so the first two and the next two
        // rows are sorted; a blank card cell sorts before '0003' because a space precedes digits.
        std::sort(got.begin(), got.begin() + 2);
        std::sort(got.begin() + 2, got.begin() + 4);
        // A NULL balance shows 0.00, a NULL expiry 1900-01-01; the status labels keep their blanks.
        const QStringList expected{"文学院|0001|张三|123|138|a@x.cn|-12.50|本科生|正常|2016-06-30",
                                   "文学院|0002|李四| | | |0.00|研究生|超期 & 欠款 |1900-01-01",
                                   "理学院| |赵六| | | |0.00|本科生|正常|1900-01-01",
                                   "理学院|0003|王五| | | |20.00|本科生|未定义|2017-01-01 08:30:00",
                                   "文学院|0005|钱七| | | |-0.25|教师|超期 & 挂失 & 失效 |1900-01-01"};
        QCOMPARE(got, expected);
        // Position cells run 1 to 5 in display order, independent of the sorting above.
        for (int r = 0; r < 5; ++r)
            QCOMPARE(form->FResultAdapter->GetCell(0, r), QString::number(r + 1));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 5"));
    }

    // Each run replaces the column set and the rows. After the detail run the grid holds the five
    // readers. The next group run brings back five columns, with department 1's 60.00% in row 0.
    void runsSwitchTheColumnSets()
    {
        auto form = makeForm();
        form->btnStat->click();
        QCOMPARE(form->vst1->columnCount(), 5);
        form->btnDetail->click();
        QCOMPARE(form->vst1->columnCount(), 11);
        QCOMPARE(form->FResultAdapter->RowCount(), 5);
        form->btnStat->click();
        QCOMPARE(form->vst1->columnCount(), 5);
        QCOMPARE(form->FResultAdapter->GetCell(4, 0), QStringLiteral("60.00%"));
    }

    // Select-all on the status list ticks all 22 rows (21 commas) and leaves the rank list
    // untouched. Inverting a single department-1 tick leaves departments 2 and 3. Each counts one
    // reader at 50.00%, numbered from 1.
    void tickButtonsWorkOnTheirOwnList()
    {
        auto form = makeForm();
        form->findChild<QPushButton *>("btnSelectAllStatus")->click();
        QCOMPARE(GetCheckedStatus(form->vstStatus, form->FStatusAdapter).count(QLatin1Char(',')), 21);
        QCOMPARE(GetCheckedRanks(form->vstRank, form->FRankAdapter), QString());
        form->findChild<QPushButton *>("btnCancelSelectAllStatus")->click();
        QCOMPARE(GetCheckedStatus(form->vstStatus, form->FStatusAdapter), QString());
        tick(form->vstOrg, {"1"});
        form->findChild<QPushButton *>("btnInvertSelectOrg")->click();
        form->btnStat->click();
        QCOMPARE(rows(*form), (QStringList{"1|2|理学院|1|50.00%", "2|3|文学院|1|50.00%"}));
    }

    void emptyCodeCellStaysOutOfTheInList()
    {
        auto form = makeForm();
        // Clears the code cell of the first department row, the one the comment below calls
        // department 1, before every row is ticked.
        form->vstOrg->setCellText(form->vstOrg->nodeAt(0), 1, QString());
        form->findChild<QPushButton *>("btnSelectAllOrg")->click();
        const QString codes = GetCheckedOrgs(form->vstOrg, form->FOrgAdapter);
        // The empty code must be skipped rather than written as an empty item in the IN list.
        QVERIFY2(!codes.contains(",,") && !codes.startsWith(',') && !codes.endsWith(','), qPrintable(codes));
        form->btnDetail->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        // Department 1 drops out with its code; departments 2 and 3 hold three readers.
        QCOMPARE(form->FResultAdapter->RowCount(), 3);
    }

    // Builds 18 rows: each of the three lists, with its first row's code set to empty, '1.5' or
    // 'A1', run through both the group and the detail statement.
    void tickedRowsWithoutUsableCodeSelectNoReader_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("detail");
        for (const char *list : {"vstRank", "vstOrg", "vstStatus"})
            for (const char *code : {"", "1.5", "A1"})
                for (bool detail : {false, true})
                    QTest::addRow("%s '%s' %s", list, code, detail ? "detail" : "group")
                        << QString::fromLatin1(list) << QString::fromLatin1(code) << detail;
    }
    // Only that row is ticked, so the run must select nobody without reporting an error, matching
    // the ' and 1 = 0' line the group statement data expects for a tick without a usable code.
    void tickedRowsWithoutUsableCodeSelectNoReader()
    {
        QFETCH(QString, list);
        QFETCH(QString, code);
        QFETCH(bool, detail);
        auto form = makeForm();
        auto *tree = form->findChild<VirtualStringTree *>(list);
        QVERIFY(tree);
        tree->setCellText(tree->nodeAt(0), 1, code);
        tree->setCheckState(tree->nodeAt(0), Qt::Checked);
        (detail ? form->btnDetail : form->btnStat)->click();
        QCOMPARE(DefaultErrorCount(), m_errorsBefore);
        QCOMPARE(form->FResultAdapter->RowCount(), 0);
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 0"));
    }

    void failedRunGivesItsButtonBack_data()
    {
        QTest::addColumn<bool>("detail");
        QTest::newRow("group") << false;
        QTest::newRow("detail") << true;
    }
    // A first group run fills three rows with total 5. The failing second run, of either kind,
    // must count one error and enable both buttons again. It must also leave those rows and the
    // title unchanged.
    void failedRunGivesItsButtonBack()
    {
        QFETCH(bool, detail);
        auto form = makeForm();
        form->btnStat->click();
        m_env->removeConfig();
        const int errors = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        (detail ? form->btnDetail : form->btnStat)->click();
        // A plain QCOMPARE is enough here: the error is counted by the time click() returns.
        QCOMPARE(DefaultErrorCount(), errors + 1);
        QVERIFY(form->btnStat->isEnabled() && form->btnDetail->isEnabled());
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 5"));
        QCOMPARE(form->FResultAdapter->RowCount(), 3);
    }

    // The later of two overlapping runs decides the result: eleven columns, five detail rows whose
    // department cell ends in the same suffix, and the detail total.
    void newerRunDuringAFillWins()
    {
        auto form = makeForm();
        // The detail run starts inside the group run's first yield and replaces its columns and rows.
        QTimer::singleShot(0, form.get(), [&form] { form->btnDetail->click(); });
        form->btnStat->click();
        QCOMPARE(form->vst1->columnCount(), 11);
        QCOMPARE(form->FResultAdapter->RowCount(), 5);
        for (int r = 0; r < 5; ++r)
            QVERIFY(form->FResultAdapter->GetCell(1, r).endsWith(QStringLiteral("学院")));
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 5"));
        QVERIFY(form->btnStat->isEnabled() && form->btnDetail->isEnabled());
    }

    // Type 3 and department 1 match no reader, so the detail grid is empty and export only writes
    // the no-data hint into the condition title.
    void exportWithEmptyGridShowsHint()
    {
        auto form = makeForm();
        tick(form->vstRank, {"3"});
        tick(form->vstOrg, {"1"});
        form->btnDetail->click();
        QCOMPARE(form->gbResult->title(), QStringLiteral("统计结果 - 读者总数: 0"));
        form->btnExport->click();
        QCOMPARE(form->gbCondition->title(), QStringLiteral("统计条件 - 提示: 没有数据！"));
    }
};

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestFrmAllReaders)
#include "tst_frmallreaders.moc"
