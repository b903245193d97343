/*
 * Declares the form counting, per department, the readers who have borrowed.
 */
#pragma once

#include "reports/ReaderCountForm.h"

class TfrmHadLoan : public TReaderCountForm
{
    Q_OBJECT
public:
    explicit TfrmHadLoan(QWidget *parent = nullptr);
};
