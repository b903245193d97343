#pragma once

#include "reports/RankingForm.h"

// The readers with the most loans in a range.
class TfrmTopReaders : public TRankingForm
{
    Q_OBJECT
public:
    explicit TfrmTopReaders(QWidget *parent = nullptr);
    QStringList SqlLines(const QString &quotedBegin, const QString &quotedEnd) const override;
};
