#pragma once

#include <QString>

namespace archiva {

// The full path of a catalogued document: the program folder followed
// directly by the stored relative path ('\' read as a separator).
QString documentPath(const QString& relative);

// The full path with "." and ".." resolved by name; empty when that leaves
// the program folder. Links placed inside the folder (a documents folder on
// another disk) are not looked through.
QString pathInsideProgramFolder(const QString& relative);

// The name the full-text index gives a catalogued file: the path above,
// relative to the program folder. Two addresses share it exactly when the
// menus open the same path for both; nothing is trimmed or folded. One that
// leaves the folder keeps its leading "..".
QString documentKey(const QString& relative);

// Whether a catalogued document may be handed to the desktop.
struct DocumentCheck
{
    enum class Verdict { Open, NoPath, Missing, Refused };
    Verdict verdict = Verdict::NoPath;
    // What is handed to the desktop: the full path with "." and ".."
    // resolved by name, so nothing but links inside the folder can lead
    // elsewhere.
    QString path;
    // Why it is refused, for the notice.
    QString reason;
};

// The one rule for catalogued documents: the path must stay inside the
// program folder (links placed in the folder, such as a documents folder on
// another disk, are followed), and the file it leads to must show a
// document, not run code.
DocumentCheck checkDocument(const QString& relative);

// Why handing this file to the desktop could run code rather than show a
// document: execute permission, a desktop launcher, a script or a program,
// judged by the file's content as well as its name. Empty when none applies
// or there is no regular file to look at.
QString runsCodeReason(const QString& path);

} // namespace archiva
