#pragma once

#include <QString>

// Whether what a path leads to is out of the reach of every user but root and this one (the
// effective user), as OpenSSH's StrictModes and sudo ask of the files they trust: every folder,
// link and file on the way, from "/" and through each link as the kernel follows it, is root's or
// this user's, and no folder or file on the way may be written by its group or by others. A sticky
// folder counts only for its entries of root's or this user's, which nobody else may rename or
// remove. Where the path leads to nothing yet, the deepest folder that exists must not be written
// by group or others at all, sticky or not: anyone who may write there could put the missing name
// in. A path that runs through a file leads to nothing this user could open, and passes; one that
// this user cannot search is refused, as nothing there can be vouched for.
//
// Empty when the path passes; otherwise the path concerned and what is wrong with it (whose it is,
// who may write it), in words that follow "… 不能使用：".
QString PathTrustRefusal(const QString &path);
