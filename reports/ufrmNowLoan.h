/*
 * Reader-count form for readers who currently hold loans.
 */
#pragma once

#include "reports/ReaderCountForm.h"

class TfrmNowLoan : public TReaderCountForm
{
    Q_OBJECT
public:
    explicit TfrmNowLoan(QWidget *parent = nullptr);
};
