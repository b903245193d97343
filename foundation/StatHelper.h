#pragma once

#include "foundation/uVirtualTreeHelper.h"

#include <QDate>
#include <QString>

class QComboBox;
class QDateEdit;
class QTimeEdit;

// Date-time bounds, date and hour presets, display styles.
QString GetDateTimeStr(const QDateEdit *dateEdit, const QTimeEdit *timePicker);
// today defaults to the machine's clock; tests pass a fixed day.
void QuickSelectDate(const QComboBox *presets, QDateEdit *beginDate, QDateEdit *endDate,
                     const QDate &today = QDate::currentDate());
void QuickSelectTime(const QComboBox *presets, QTimeEdit *beginTime, QTimeEdit *endTime);
void FillShowStyleList(QComboBox *styles);
// The preset lists' items, in the order that binds their meaning.
QStringList DatePresetItems();
QStringList HourPresetItems();

// Card-status codes and code check-lists.
QString GetStatusCaseSQL();
void FillRankList(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
void FillOrgList(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
void FillStatusList(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
QString GetCheckedRanks(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
QString GetCheckedOrgs(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
QString GetCheckedStatus(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
// Whether any row is ticked, whatever its code: the ticked-code texts leave out codes that cannot
// stand in a statement, so an empty text does not tell that nothing was ticked.
bool HasCheckedRows(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
void CheckAll(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
void UncheckAll(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
void InvertCheck(VirtualStringTree *tree, TVirtualTreeAdapter *adapter);
