#include "shell/ufrmKovServer.h"

#include <algorithm>

#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "platform/EventGuard.h"
#include "platform/FileReplace.h"
#include "shell/CURegHelper.h"
#include "shell/LMRegHelper.h"
#include "shell/OdbcIniFiles.h"
#include "shell/ShellHelper.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <sqlext.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{

const QString kStepOne = QStringLiteral("步骤一（首次使用请安装数据源）");
const QString kDriverName = QStringLiteral("Sybase ASE ODBC Driver");
const QString kDefaultDataSource = QStringLiteral("DSKovStat");

// Typed names end up as ini section names: no line break, no bracket, nothing that splits a key.
bool isSafeDataSourceName(const QString &text)
{
    return !BreaksIniSection(text) && !text.contains(QLatin1Char('=')) && !text.contains(QLatin1Char('\\'));
}

// The name is also a key of the list of data sources: a key starting with a comment character
// would read back as a comment (and be added again at every save).
bool startsLikeComment(const QString &text)
{
    return text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#'));
}

// The list of data sources is a section of the same file; unixODBC compares section names
// without regard to case.
bool namesTheDataSourceList(const QString &text)
{
    return text.compare(QLatin1String("ODBC Data Sources"), Qt::CaseInsensitive) == 0;
}

// FreeTDS takes a data-source name handed over by the narrow ODBC calls (the program's and isql's)
// as ISO-8859-1 and looks up its UTF-8 form: a name with any byte beyond ASCII names no data source
// in the file, and FreeTDS then tries its default server ("Unknown host machine name").
bool isAsciiName(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The driver manager refuses a longer name wherever it looks the data source up itself.
bool fitsDriverManager(const QString &text)
{
    return text.toUtf8().size() <= SQL_MAX_DSN_LENGTH;
}

} // namespace

TfrmKovServer::TfrmKovServer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TfrmKovServer"));
    setWindowTitle(QStringLiteral("设置数据库连接"));

    auto *content = new QWidget(this);
    content->setMaximumWidth(520);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    outer->addStretch(1);
    auto *layout = new QVBoxLayout(content);

    grpCreateDataSource = new QGroupBox(kStepOne, content);
    grpCreateDataSource->setObjectName(QStringLiteral("grpCreateDataSource"));
    btnCreateODBC = new QPushButton(QStringLiteral("安装  ODBC 数据源"), grpCreateDataSource);
    btnCreateODBC->setObjectName(QStringLiteral("btnCreateODBC"));
    QPalette green = btnCreateODBC->palette();
    green.setColor(QPalette::ButtonText, QColor(0, 128, 0));
    btnCreateODBC->setPalette(green);
    auto *stepOne = new QHBoxLayout(grpCreateDataSource);
    stepOne->addWidget(btnCreateODBC);
    stepOne->addStretch(1);
    layout->addWidget(grpCreateDataSource);

    grpSetting = new QGroupBox(QStringLiteral("步骤二"), content);
    grpSetting->setObjectName(QStringLiteral("grpSetting"));
    auto *grid = new QGridLayout(grpSetting);
    const auto addRow = [&](const char *labelName, const QString &text, const char *editName) {
        auto *label = new QLabel(text, grpSetting);
        label->setObjectName(QString::fromLatin1(labelName));
        auto *edit = new QLineEdit(grpSetting);
        edit->setObjectName(QString::fromLatin1(editName));
        label->setBuddy(edit);
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    edtDataSource = addRow("lbl4", QStringLiteral("数据源名称:"), "edtDataSource");
    edtIP = addRow("lbl8", QStringLiteral("服务器 IP:"), "edtIP");
    edtPort = addRow("lbl3", QStringLiteral("服务器端口:"), "edtPort");
    edtDBName = addRow("lbl2", QStringLiteral("数据库名称:"), "edtDBName");
    edtUserID = addRow("lbl9", QStringLiteral("数据库用户名:"), "edtUserID");
    edtPassword = addRow("lbl10", QStringLiteral("数据库密码:"), "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    layout->addWidget(grpSetting);

    auto *bottom = new QHBoxLayout;
    lbl1 = new QLabel(QStringLiteral("若连接失败，请尝试:"), content);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lblOpenODBC = new QLabel(QStringLiteral("手动配置"), content);
    lblOpenODBC->setObjectName(QStringLiteral("lblOpenODBC"));
    lblOpenODBC->setCursor(Qt::PointingHandCursor);
    QPalette link = lblOpenODBC->palette();
    link.setColor(QPalette::WindowText, link.color(QPalette::Highlight));
    lblOpenODBC->setPalette(link);
    QFont underlined = lblOpenODBC->font();
    underlined.setUnderline(true);
    lblOpenODBC->setFont(underlined);
    lblOpenODBC->installEventFilter(this);
    btnClean = new QPushButton(QStringLiteral("清空"), content);
    btnClean->setObjectName(QStringLiteral("btnClean"));
    btnSave = new QPushButton(QStringLiteral("保存"), content);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setDefault(true);
    bottom->addWidget(lbl1);
    bottom->addWidget(lblOpenODBC);
    bottom->addStretch(1);
    bottom->addWidget(btnClean);
    bottom->addWidget(btnSave);
    layout->addLayout(bottom);

    connect(btnCreateODBC, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { btnCreateODBCClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnSaveClick(); }); });
    connect(btnClean, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnCleanClick(); }); });

    FormCreate();
}

void TfrmKovServer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    RunGuarded([this] { FormShow(); });
}

bool TfrmKovServer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblOpenODBC && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        RunGuarded([this] { lblOpenODBCClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmKovServer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Outside a dialog a push button lets Return pass to its form: the focused button is the
        // one the user means, the save button only stands for the rest of the form.
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *target = focused && isAncestorOf(focused) ? focused : btnSave;
        if (target->isEnabled()) {
            target->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TfrmKovServer::FormCreate() {}

void TfrmKovServer::FormShow()
{
    FConfigFile = ConfigFilePath();
    const IniFile ini(FConfigFile);
    // A file that exists but cannot be read is no empty file: a save would replace it.
    if (!ini.readError().isEmpty()) {
        setSettingStatus(ini.readError());
        return;
    }
    FDBType = ini.readString(QStringLiteral("Main"), QStringLiteral("DBType"));
    FDataSource = ini.readString(QStringLiteral("Main"), QStringLiteral("DataSource"));
    FServerIP = ini.readString(FDBType, QStringLiteral("IP"));
    FServerPort = ini.readString(FDBType, QStringLiteral("Port"));
    FDBName = ini.readString(FDBType, QStringLiteral("DBName"));
    FUserID = ini.readString(FDBType, QStringLiteral("UserID"));
    FEncryptedPassword = ini.readString(FDBType, QStringLiteral("Password"));
    if (!FEncryptedPassword.trimmed().isEmpty())
        FPassword = DecryptStoredPassword(FEncryptedPassword);

    edtDataSource->setText(FDataSource);
    edtIP->setText(FServerIP);
    edtPort->setText(FServerPort);
    edtDBName->setText(FDBName);
    edtUserID->setText(FUserID);
    edtPassword->setText(FPassword);
}

void TfrmKovServer::setSettingStatus(const QString &status)
{
    grpSetting->setTitle(QStringLiteral("设置 - ") + status);
}

bool TfrmKovServer::CollectSettings()
{
    FDBType = QStringLiteral("sybase_odbc");
    FDataSource = edtDataSource->text().trimmed();
    if (FDataSource.isEmpty()) {
        FDataSource = kDefaultDataSource;
        edtDataSource->setText(FDataSource);
    }
    FServerIP = edtIP->text().trimmed();
    FServerPort = edtPort->text().trimmed();
    FDBName = edtDBName->text().trimmed();
    FUserID = edtUserID->text().trimmed();
    FPassword = edtPassword->text().trimmed();

    // What the data source file takes as a section or a line is refused before anything is written.
    // The address and the port are only ever written as values, so only a line break can harm them.
    struct Check {
        const QString &value;
        QString missing;
        bool (*safe)(const QString &);
        QString unsafe;
    };
    const std::vector<Check> checks = {
        {FDataSource, QString(), isSafeDataSourceName,
         QStringLiteral("数据源名称不能含有制表符、换行、[、]、= 或 \\")},
        {FDataSource, QString(), [](const QString &t) { return !startsLikeComment(t); },
         QStringLiteral("数据源名称不能以 ; 或 # 开头")},
        {FDataSource, QString(), [](const QString &t) { return !namesTheDataSourceList(t); },
         QStringLiteral("数据源名称不能是 ODBC Data Sources")},
        {FDataSource, QString(), isAsciiName,
         QStringLiteral("数据源名称只能含有英文字母、数字、空格和英文标点")},
        {FDataSource, QString(), fitsDriverManager,
         QStringLiteral("数据源名称不能超过 %1 个字节").arg(SQL_MAX_DSN_LENGTH)},
        {FServerIP, QStringLiteral("请填写：服务器IP"), [](const QString &t) { return !BreaksIniLine(t); },
         QStringLiteral("服务器IP不能含有制表符或换行")},
        {FServerPort, QStringLiteral("请填写：服务器端口"),
         [](const QString &t) { return !BreaksIniLine(t); },
         QStringLiteral("服务器端口不能含有制表符或换行")},
        {FDBName, QStringLiteral("请填写：数据库名称"), [](const QString &t) { return !BreaksIniLine(t); },
         QStringLiteral("数据库名称不能含有制表符或换行")},
        {FUserID, QStringLiteral("请填写：数据库用户名"), [](const QString &t) { return !BreaksIniLine(t); },
         QStringLiteral("数据库用户名不能含有制表符或换行")},
        // The scrambler keeps only character codes 1 to 255; any other would be saved as another password.
        {FPassword, QStringLiteral("请填写：数据库密码"),
         [](const QString &t) {
             return std::all_of(t.begin(), t.end(),
                                [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 255; });
         },
         QStringLiteral("数据库密码只能含有西文字符")},
    };
    for (const Check &check : checks) {
        if (check.value.isEmpty()) {
            setSettingStatus(check.missing);
            return false;
        }
        if (!check.safe(check.value)) {
            setSettingStatus(check.unsafe);
            return false;
        }
    }
    // Refused here, before anything is saved, rather than reaching the server changed.
    const std::pair<const QString *, QString> connectionValues[] = {
        {&FDataSource, QStringLiteral("数据源名称")},
        {&FUserID, QStringLiteral("数据库用户名")},
        {&FPassword, QStringLiteral("数据库密码")}};
    for (const auto &[value, name] : connectionValues) {
        const QString problem = ConnectionValueProblem(*value, name);
        if (!problem.isEmpty()) {
            setSettingStatus(problem);
            return false;
        }
    }
    FEncryptedPassword = EncryptStr(FPassword, ScrambleKey());
    return true;
}

void TfrmKovServer::btnSaveClick()
{
    if (!CollectSettings())
        return;
    if (FConfigFile.isEmpty())
        FConfigFile = ConfigFilePath();
    // The data source names the driver library, which every query then loads: a library that the
    // install would refuse refuses the save, before anything is written.
    if (const QString refusal = SybaseDriverRefusal(); !refusal.isEmpty()) {
        setSettingStatus(QStringLiteral("保存失败：") + refusal);
        return;
    }

    try {
        // Held from before the read to the replacement: another instance's save waits, then reads
        // this one's. A lock it cannot have refuses the save as a failed write does.
        const ReplaceLock configLock(FConfigFile);
        IniFile ini(FConfigFile);
        if (!ini.readError().isEmpty()) {
            setSettingStatus(QStringLiteral("保存失败：") + ini.readError());
            return;
        }
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), FDBType);
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), FDataSource);
        ini.writeString(FDBType, QStringLiteral("IP"), FServerIP);
        ini.writeString(FDBType, QStringLiteral("Port"), FServerPort);
        ini.writeString(FDBType, QStringLiteral("DBName"), FDBName);
        ini.writeString(FDBType, QStringLiteral("UserID"), FUserID);
        ini.writeString(FDBType, QStringLiteral("Password"), FEncryptedPassword);
        ini.save();
    } catch (const FileError &e) {
        // A caption left from an earlier save must not claim that this one succeeded.
        setSettingStatus(QStringLiteral("保存失败：配置文件 ") + QDir::toNativeSeparators(FConfigFile) +
                         QStringLiteral(" 不能写入：") + e.message());
        throw;
    }

    const QString failure = WriteDataSource();
    if (!failure.isEmpty()) {
        setSettingStatus(QStringLiteral("配置文件已保存，但数据源文件 ") +
                         QDir::toNativeSeparators(UserDataSourceFilePath()) + QStringLiteral(" 不能写入") +
                         failure);
        return;
    }
    setSettingStatus(QStringLiteral("保存成功！"));
}

void TfrmKovServer::btnCleanClick()
{
    edtIP->clear();
    edtPort->clear();
    edtDBName->clear();
    edtUserID->clear();
    edtPassword->clear();
    setSettingStatus(QStringLiteral("输入已清空！"));
}

QString TfrmKovServer::WriteDataSource()
{
    // Every value reaches the file in one replacement, or none does.
    OdbcIniTransaction transaction(OdbcIniFile::UserDataSources);
    const QString root = QStringLiteral("Software\\ODBC\\ODBC.INI\\");
    if (!CUWriteString(root + QStringLiteral("ODBC Data Sources"), FDataSource, kDriverName))
        return QStringLiteral("。");
    const std::vector<std::pair<QString, QString>> values = {
        {QStringLiteral("Driver"), SybaseDriverLibrary()},
        {QStringLiteral("NetworkAddress"), FServerIP + QLatin1Char(',') + FServerPort},
        {QStringLiteral("Database"), FDBName},
        {QStringLiteral("OptimizePrepare"), QStringLiteral("2")},
        {QStringLiteral("ArraySize"), QStringLiteral("50")},
        {QStringLiteral("SelectMethod"), QStringLiteral("1")},
        {QStringLiteral("RaiserrorPositionBehavior"), QStringLiteral("0")},
        {QStringLiteral("PacketSize"), QStringLiteral("0")},
        {QStringLiteral("CursorCacheSize"), QStringLiteral("1")},
        {QStringLiteral("PasswordEncryption"), QStringLiteral("0")},
        {QStringLiteral("ApplicationUsingThreads"), QStringLiteral("1")},
        {QStringLiteral("EnableQuotedIdentifiers"), QStringLiteral("0")},
        {QStringLiteral("EnableDescribeParam"), QStringLiteral("0")},
        {QStringLiteral("DefaultLongDataBuffLen"), QStringLiteral("1024")},
        {QStringLiteral("NetworkLibraryName"), QStringLiteral("Winsock")},
        {QStringLiteral("DistributedTransactionModel"), QStringLiteral("0")},
        {QStringLiteral("TightlyCoupledTransactions"), QStringLiteral("1")},
        {QStringLiteral("UseSSL"), QStringLiteral("0")},
        {QStringLiteral("UseSybaseLDAP"), QStringLiteral("0")},
        {QStringLiteral("UseLDAPHAServer"), QStringLiteral("0")},
        {QStringLiteral("TruncateTimeTypeFractions"), QStringLiteral("0")},
        // FreeTDS reads the server from these, not from NetworkAddress.
        {QStringLiteral("Server"), FServerIP},
        {QStringLiteral("Port"), FServerPort},
        {QStringLiteral("TDS_Version"), QStringLiteral("5.0")},
        {QStringLiteral("ClientCharset"), QStringLiteral("UTF-8")},
    };
    for (const auto &[name, value] : values) {
        if (!CUWriteString(root + FDataSource, name, value))
            return QStringLiteral("。");
    }
    try {
        transaction.commit();
    } catch (const FileError &e) {
        return QStringLiteral("：") + e.message();
    }
    return QString();
}

void TfrmKovServer::btnCreateODBCClick()
{
    try {
        // Where another user could replace the driver library or a folder on its way, or put one
        // there, nothing is copied or registered: every program that connects would load their code.
        if (const QString refusal = SybaseDriverRefusal(); !refusal.isEmpty()) {
            grpCreateDataSource->setTitle(kStepOne + QStringLiteral(" - 失败: ") + refusal);
            return;
        }
        QStringList failures;
        const QString source = ProgramFolder() + QStringLiteral("Sybase");
        // A folder without the driver library (an older copy cut short, or a folder of the user's
        // own) is no installed driver: it gets what it lacks, and keeps all it holds. The rule is
        // asked again once the copy is in place, and a copy it refuses is taken away.
        QString reason;
        if (!SybaseDriverLibraryInstalled() && !CompleteFolder(source, SybaseRoot(), &reason, SybaseDriverRefusal))
            failures << QStringLiteral("驱动目录 ") + QDir::toNativeSeparators(source) +
                            QStringLiteral(" 未能复制到 ") +
                            QDir::toNativeSeparators(InstalledSybaseFolder()) + QStringLiteral("：") + reason;
        if (const QString refusal = SybaseDriverRefusal(); !refusal.isEmpty()) {
            if (failures.isEmpty())
                failures << refusal;
            grpCreateDataSource->setTitle(kStepOne + QStringLiteral(" - 失败: ") + failures.join(QStringLiteral("；")));
            return;
        }

        const QString driverKey = QStringLiteral("SOFTWARE\\ODBC\\ODBCINST.INI\\") + kDriverName;
        const std::vector<std::pair<QString, QString>> values = {
            {QStringLiteral("AltDefaults"), QStringLiteral("1")},
            {QStringLiteral("APILevel"), QStringLiteral("1")},
            {QStringLiteral("ConnectionFunctions"), QStringLiteral("YYY")},
            {QStringLiteral("CPTimeout"), QStringLiteral("60")},
            {QStringLiteral("Driver"), SybaseDriverLibrary()},
            {QStringLiteral("DriverODBCVer"), QStringLiteral("04.10")},
            {QStringLiteral("FileUsage"), QStringLiteral("0")},
            {QStringLiteral("Setup"), SybaseSetupLibrary()},
            {QStringLiteral("SQLLevel"), QStringLiteral("0")},
            {QStringLiteral("HelpRootDirectory"), SybaseHelpFolder()},
        };
        OdbcIniTransaction transaction(OdbcIniFile::Drivers);
        bool registered = LMWriteString(QStringLiteral("SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers"),
                                        kDriverName, QStringLiteral("Installed"));
        for (auto it = values.begin(); registered && it != values.end(); ++it)
            registered = LMWriteString(driverKey, it->first, it->second);
        registered = registered && LMWriteInteger(driverKey, QStringLiteral("UsageCount"), 2);
        reason.clear();
        if (registered) {
            try {
                transaction.commit();
            } catch (const FileError &e) {
                registered = false;
                reason = QStringLiteral("：") + e.message();
            }
        }
        if (!registered)
            failures << QStringLiteral("驱动程序文件 ") + QDir::toNativeSeparators(DriverFilePath()) +
                            QStringLiteral(" 不能写入") + reason;
        // The registration names the library; without it every connection through it fails.
        if (failures.isEmpty() && !SybaseDriverLibraryInstalled())
            failures << QStringLiteral("驱动程序 ") + QDir::toNativeSeparators(SybaseDriverLibrary()) +
                            QStringLiteral(" 不存在");

        grpCreateDataSource->setTitle(kStepOne + QStringLiteral(" - ") +
                                      (failures.isEmpty()
                                           ? QStringLiteral("保存成功！")
                                           : QStringLiteral("失败: ") + failures.join(QStringLiteral("；"))));
    } catch (const KovError &e) {
        grpCreateDataSource->setTitle(kStepOne + QStringLiteral(" - 错误类型: ") + e.className() +
                                      QStringLiteral("\r\r错误详细: ") + e.message());
    } catch (const std::exception &e) {
        grpCreateDataSource->setTitle(kStepOne + QStringLiteral(" - 错误类型: Exception\r\r错误详细: ") +
                                      QString::fromUtf8(e.what()));
    }
}

void TfrmKovServer::lblOpenODBCClick()
{
    ShellOpen(QStringLiteral("odbcad32.exe"));
}
