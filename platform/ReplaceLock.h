#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

struct WalkedPath;

// Held while a file is read, changed and replaced, so that another instance of the program run by
// the same user, saving the same file, waits until this one is done and then reads what it wrote:
// two saves at once both land. The lock is a file in a folder that only this user may enter
// (~/.cache/kovedar-statistics; $XDG_RUNTIME_DIR/kovedar-statistics for a user without a home; a
// private folder of the user's in /tmp that the program makes and checks where neither is had),
// named after the target's real folder and name: a lock on anything other users may open could be
// held by them for as long as they like. Saves of different users are kept apart by the save's own
// check of the file just before it lands. Within one process a file's lock is taken once and
// shared, so ReplaceFileContents takes it again under a caller that holds it.
// A lock held by another instance is waited for about ten seconds (WaitForTurn); then, or at once
// when the application quits meanwhile, the constructor throws FileError and the caller writes
// nothing. Where no private folder can be had, or the walk does not reach the file's folder,
// nothing is locked (the save itself then says why it cannot be made, or goes ahead alone).
class ReplaceLock
{
public:
    explicit ReplaceLock(const QString &path);
    ReplaceLock(const WalkedPath &walked, const QString &path);
    ~ReplaceLock();
    ReplaceLock(const ReplaceLock &) = delete;
    ReplaceLock &operator=(const ReplaceLock &) = delete;

    bool held() const { return !m_key.isEmpty(); }

private:
    void take(const WalkedPath &walked, const QString &path);

    QByteArray m_key;
};

// The folder of this user's that only they may enter, where the locks live (made and checked as
// for them); empty where none can be had. Other files of the user's that must stay theirs go there too.
QString UserPrivateFolder();

// The lock file a save of path takes (empty where none would be taken): for tests that play
// another instance of the program.
QString ReplaceLockFileForTests(const QString &path);

enum class WaitOutcome { Done, TimedOut, Quitting };
// Calls attempt every 50 ms until it returns true or about ten seconds have passed: long enough for
// another instance's save on a slow disk. On the application's thread the event loop runs between
// the tries, so that the window keeps painting and a signal to end is heard, with the user's clicks
// and keys kept out; the wait ends at once when the application quits (every event loop returns).
WaitOutcome WaitForTurn(const std::function<bool()> &attempt);
