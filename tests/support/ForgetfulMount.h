#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport
{

// A FUSE file system whose inode numbers are those libfuse hands out (as sshfs and exfat-fuse show
// them): a file gets a new number once the kernel forgets it. It shows a folder of its own (root's,
// 0777) through the test helper forgetfulfs, built beside the tests, and is unmounted by the
// destructor. forget() makes the kernel forget every file that nothing holds open, as it does on
// memory pressure or drop_caches, which only root may write and which containers often close.
class ForgetfulMount
{
public:
    ForgetfulMount();
    ~ForgetfulMount();
    ForgetfulMount(const ForgetfulMount &) = delete;
    ForgetfulMount &operator=(const ForgetfulMount &) = delete;

    // Why it could not be mounted (not root, no /dev/fuse, the helper not built), for QSKIP; empty
    // when root() is the mounted file system.
    const QString &whyNot() const { return m_whyNot; }
    const QString &root() const { return m_mountPoint; }
    // Whether the kernel has forgotten the files.
    bool forget();

private:
    bool waitFor(const QByteArray &line);

    QTemporaryDir m_dir;
    QString m_mountPoint;
    QProcess m_process;
    QByteArray m_said;
    QString m_whyNot;
};

} // namespace testsupport
