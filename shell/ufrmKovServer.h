#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The settings form: the connection saved to config.ini (password scrambled) and to the user's
// ODBC data source, the driver installed and registered, the ODBC administrator on request.
class TfrmKovServer : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmKovServer(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void btnSaveClick();
    void btnCleanClick();
    void btnCreateODBCClick();
    void lblOpenODBCClick();
    bool CollectSettings();
    // The empty text when written; otherwise the reason, as the end of a caption.
    QString WriteDataSource();
    void setSettingStatus(const QString &status);

    QGroupBox *grpCreateDataSource;
    QPushButton *btnCreateODBC;
    QGroupBox *grpSetting;
    QLineEdit *edtDataSource;
    QLineEdit *edtIP;
    QLineEdit *edtPort;
    QLineEdit *edtDBName;
    QLineEdit *edtUserID;
    QLineEdit *edtPassword;
    QLabel *lbl1;
    QLabel *lblOpenODBC;
    QPushButton *btnClean;
    QPushButton *btnSave;

    bool m_shown = false;
    QString FConfigFile;
    QString FDBType;
    QString FDataSource;
    QString FServerIP;
    QString FServerPort;
    QString FDBName;
    QString FUserID;
    QString FPassword;
    QString FEncryptedPassword;
};
