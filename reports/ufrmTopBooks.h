#pragma once

#include "reports/RankingForm.h"

// The titles lent most often in a range.
class TfrmTopBooks : public TRankingForm
{
    Q_OBJECT
public:
    explicit TfrmTopBooks(QWidget *parent = nullptr);
    QStringList SqlLines(const QString &quotedBegin, const QString &quotedEnd) const override;
};
