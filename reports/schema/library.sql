-- The KOVEDAR library database as the statistics helper reads it, for the embedded SQLite default.
-- The program only reads it; the demo generator and the tests fill it.
--
-- Date-times are ISO text "yyyy-MM-dd hh:mm:ss", followed by ".fff" only when the milliseconds are
-- not zero. The reports compare them with quoted bounds as text, which orders them as the server
-- orders date-times only in this one form ("... 23:59:59.500" lies after the bound "... 23:59:59",
-- and "... 23:59:59" is equal to it): the CHECK constraints refuse every other form. Columns are
-- declared DATETIME so that the SQLite ODBC driver reports them as timestamps.
-- Balances are declared NUMERIC so that the driver reports them as numbers; integers are BIGINT
-- codes (the data source needs BigInt=1).

CREATE TABLE C_PatronOrg (
    Org       INTEGER NOT NULL PRIMARY KEY, -- department code
    DispName  NVARCHAR(60),                 -- short display name; two departments may share one
    FullName  NVARCHAR(120)
);

CREATE TABLE C_PatronRank (
    Rank      INTEGER NOT NULL PRIMARY KEY, -- reader type code
    DispName  NVARCHAR(60)
);

CREATE TABLE C_Patron (
    Id        INTEGER NOT NULL PRIMARY KEY, -- reader
    CardNo    VARCHAR(20),                  -- card number, text: leading zeros matter
    PName     NVARCHAR(40),
    Org       INTEGER,                      -- department; a code need not exist in C_PatronOrg
    Rank      INTEGER,                      -- reader type
    Status    INTEGER NOT NULL DEFAULT 0,   -- card status bit set, compared as a whole value
    pBalance  NUMERIC(12,2),                -- below 0: arrears; above 0: deposit
    Phone     VARCHAR(30),
    CellPhone VARCHAR(30),
    Email     VARCHAR(80),
    Expire    DATETIME                      -- card expiry
        CONSTRAINT Expire_iso_text CHECK (Expire GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'
            OR (Expire GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]'
                AND Expire NOT GLOB '*.000')),
    Addr      NVARCHAR(100)                 -- shown as the reader's class
);

CREATE TABLE B_Brief (
    CtrlNo    INTEGER NOT NULL PRIMARY KEY, -- bibliographic record
    F200      NVARCHAR(500),                -- title
    F01x      VARCHAR(30)                   -- ISBN, with or without hyphens
);

CREATE TABLE B_CallNo (
    CtrlNo      INTEGER NOT NULL,           -- a record may have several call numbers
    CallNo      VARCHAR(40),                -- first letter: main class of the Chinese Library Classification
    CallNoLibId INTEGER NOT NULL            -- library holding the call number
);

CREATE TABLE B_Barcode (
    CtrlNo    INTEGER NOT NULL,             -- copies of a record
    Barcode   VARCHAR(20) NOT NULL          -- accession number
);

CREATE TABLE P_Station (
    WsNo      INTEGER NOT NULL PRIMARY KEY, -- circulation workstation
    WsName    NVARCHAR(60)
);

CREATE TABLE C_Loan (
    Id        INTEGER NOT NULL,             -- the borrower (C_Patron.Id)
    CtrlNo    INTEGER NOT NULL,             -- the record lent
    LibId     INTEGER NOT NULL,             -- the library; matches B_CallNo.CallNoLibId
    DateLoan  DATETIME NOT NULL
        CONSTRAINT DateLoan_iso_text CHECK (DateLoan GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'
            OR (DateLoan GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]'
                AND DateLoan NOT GLOB '*.000')),
    DateRetu  DATETIME                      -- NULL while the book is on loan
        CONSTRAINT DateRetu_iso_text CHECK (DateRetu GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'
            OR (DateRetu GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]'
                AND DateRetu NOT GLOB '*.000')),
    Org       INTEGER,                      -- the borrower's department and reader type, kept with the loan
    Rank      INTEGER,
    LoanWs    INTEGER,                      -- workstations of loan and return
    RetuWs    INTEGER
);

-- Indexes for the statements: ranges on the loan and return date-times, the joins by reader and
-- record, the lookups by card number, accession number and ISBN. The date-range indexes and the
-- call-number index carry the columns that the loan history reads, so that a range of millions of
-- loans is read from the index alone, in date order, instead of row by row from the table.
CREATE INDEX C_Loan_DateLoan ON C_Loan (DateLoan, Id, CtrlNo, DateRetu);
CREATE INDEX C_Loan_DateRetu ON C_Loan (DateRetu, Id, CtrlNo, DateLoan);
CREATE INDEX C_Loan_Id ON C_Loan (Id);
CREATE INDEX C_Loan_CtrlNo ON C_Loan (CtrlNo);
CREATE INDEX C_Patron_CardNo ON C_Patron (CardNo);
CREATE INDEX C_Patron_Org ON C_Patron (Org);
CREATE INDEX B_CallNo_CtrlNo ON B_CallNo (CtrlNo, CallNoLibId, CallNo);
CREATE INDEX B_Barcode_Barcode ON B_Barcode (Barcode);
CREATE INDEX B_Barcode_CtrlNo ON B_Barcode (CtrlNo);
CREATE INDEX B_Brief_F01x ON B_Brief (F01x);
