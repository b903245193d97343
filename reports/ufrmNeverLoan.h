/*
 * Reader-count report form whose only code is its constructor.
 */
#pragma once

#include "reports/ReaderCountForm.h"

class TfrmNeverLoan : public TReaderCountForm
{
    Q_OBJECT
public:
    explicit TfrmNeverLoan(QWidget *parent = nullptr);
};
